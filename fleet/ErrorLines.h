// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The messages about a file's rows, as many as a person reads: the first kShown are kept and the
// rest only counted, so that a file with a fault in every cell costs neither memory nor pages of
// output.
class TErrorLines {
 public:
  static constexpr int kShown = 10;

  TErrorLines& operator<<(const QString& message) {
    if (Kept.size() < kShown) Kept << message;
    ++Count;
    return *this;
  }
  bool isEmpty() const { return Count == 0; }
  qsizetype size() const { return Count; }

  // The kept messages, then "... and N more errors" when some were only counted.
  QStringList Lines() const {
    if (Count <= Kept.size()) return Kept;
    const qsizetype more = Count - Kept.size();
    return Kept + QStringList{QStringLiteral("... and %1 more error%2").arg(more).arg(more == 1 ? "" : "s")};
  }

 private:
  QStringList Kept;
  qsizetype Count = 0;
};
