// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VelmoraApplication.h"

#include "app/ErrorBox.h"

#include <QIcon>

#include <exception>

// The resources live in the static library velmora_window; without a reference to them the
// linker drops them, and the window shows no icon.
static void InitResources() { Q_INIT_RESOURCE(resources); }

TVelmoraApplication::TVelmoraApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The application name, not the display name: Qt would append a display name to every window caption.
  setApplicationName(QStringLiteral("Velmora"));
  setDesktopFileName(QStringLiteral("velmora"));
  InitResources();
  setWindowIcon(QIcon(QStringLiteral(":/velmora.png")));
}

bool TVelmoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowHandlerError(std::current_exception());
    return true;
  }
}

void ShowHandlerError(std::exception_ptr error) {
  QString message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = QString::fromStdString(e.what());
  } catch (...) {
  }
  ShowErrorBox(message);
}
