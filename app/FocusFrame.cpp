// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FocusFrame.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

// A child laid over its owner that ignores the mouse and paints no background, so the owner shows
// through and only the outline is drawn.
class TFocusFrame : public QWidget {
 public:
  explicit TFocusFrame(QWidget* owner) : QWidget(owner), Owner(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    owner->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == Owner) {
      if (event->type() == QEvent::FocusIn) {
        setGeometry(Owner->rect());
        show();
        // Raised above the owner's other children, which would otherwise cover it.
        raise();
      } else if (event->type() == QEvent::FocusOut) {
        hide();
      } else if (event->type() == QEvent::Resize) {
        setGeometry(Owner->rect());
      }
    }
    // Events are never consumed here; the owner still gets them.
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Highlight));
    // Shrunk by one pixel so the right and bottom lines fall inside: a 209-wide frame draws from x
    // 0 to 208.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  QWidget* Owner;
};

}  // namespace

void ShowFocusFrame(QWidget* widget) { new TFocusFrame(widget); }
