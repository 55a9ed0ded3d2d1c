// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/MainForm.h"
#include "support/Hex.h"

#include <QApplication>
#include <QKeyEvent>
#include <QtTest>

#include <algorithm>

#include <arpa/inet.h>

// Types as a keyboard does, one key press and release a character; QTest's own helper knows
// ASCII only.
inline void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, c.unicode() < 128 ? QTest::asciiToKey(char(c.unicode())) : Qt::Key_unknown,
                    Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// Hands the window a reply as the link does: the datagram in the reply buffer, then the handler.
inline void DeliverReply(TLinkExchange& exchange, TMainForm& form, const QString& hex, const char* sender) {
  const QByteArray bytes = FromHex(hex);
  exchange.ReplyBuffer.fill(0);
  std::copy(bytes.begin(), bytes.end(), exchange.ReplyBuffer.begin());
  exchange.ReplyLength = int(bytes.size());
  exchange.DeviceAddress.sin_addr.s_addr = inet_addr(sender);
  form.ReplyHandler();
}
