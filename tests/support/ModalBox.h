// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

// What the watcher saw of the last message box it accepted; Shown stays false if none was the
// active modal widget at a tick.
struct TSeenBox {
  bool Shown = false;
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  int Buttons = 0;
  QString ButtonText;
};

// Runs `action` and accepts every modal box it opens, remembering the last one.
inline TSeenBox RunAndAcceptBoxes(const std::function<void()>& action) {
  // Shared, so the timer's lambda and the return value refer to the same record.
  auto seen = std::make_shared<TSeenBox>();
  QTimer watcher;
  watcher.setInterval(10);
  // Ticks run only while some event loop turns, so a box is caught from inside its own exec()
  // during the action.
  QObject::connect(&watcher, &QTimer::timeout, [seen] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen->Shown = true;
      seen->Title = box->windowTitle();
      seen->Text = box->text();
      seen->Icon = box->icon();
      seen->Buttons = int(box->buttons().size());
      seen->ButtonText = box->buttons().isEmpty() ? QString() : box->buttons().first()->text();
      // Accepting lets that box's exec() return, so the action goes on.
      box->accept();
    }
  });
  watcher.start();
  action();
  // One more pass over pending events once the action has returned.
  QApplication::processEvents();
  return *seen;
}
