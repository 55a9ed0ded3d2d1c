// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MaskEdit.h"

#include "app/EditMask.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>

#include <algorithm>

namespace {

// Keeps the digits of a digit mask together, where the field shows them.
class TDigitRunKeeper : public QObject {
 public:
  // The keeper is parented to the edit and is destroyed with it. Places is the mask's text up to
  // its first ';'.
  TDigitRunKeeper(QLineEdit* edit, const QString& editMask, TDigitRun run, TBlankDisplay blanks)
      : QObject(edit), Edit(edit), Places(editMask.section(QLatin1Char(';'), 0, 0)), Run(run), Blanks(blanks) {
    SetBlank(Run.Blank);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] { Arrange(); });
  }

 protected:
  // When AppendsDigit holds, the keypress rebuilds the text: blanks, then the digits, then the
  // typed digit, Places characters in all. With Places 2 and an empty field, typing 5 gives one
  // blank plus "5", shown as "_5". Returning true stops the edit from handling the key itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == Edit && event->type() == QEvent::KeyPress && AppendsDigit(*static_cast<QKeyEvent*>(event))) {
      const QString digits = Edit->text();
      Edit->setText(QString(Run.Places - digits.size() - 1, ShownBlank) + digits +
                    static_cast<QKeyEvent*>(event)->text());
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // A digit typed at the end of a right-aligned run that has room joins the run there; the
  // mask itself has no place left after the cursor.
  bool AppendsDigit(const QKeyEvent& key) const {
    const QString typed = key.text();
    return Run.LeadingBlanks && !Edit->isReadOnly() && typed.size() == 1 && typed[0] >= QLatin1Char('0') &&
           typed[0] <= QLatin1Char('9') &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
           !Edit->hasSelectedText() && Edit->cursorPosition() == Run.Places && Edit->text().size() < Run.Places;
  }

  void SetBlank(QChar blank) {
    ShownBlank = blank;
    Edit->setInputMask(QtInputMask(Places + QStringLiteral(";0;") + blank));
  }

  // setText raises textChanged, which calls Arrange again; the Arranging flag stops that inner
  // call. text() returns the filled places only.
  void Arrange() {
    if (Arranging) return;
    const QScopedValueRollback guard(Arranging, true);
    const QString digits = Edit->text();  // the filled places, without blanks
    // With OnlyWhenEmpty, a field holding digits pads with spaces, so a 3-place run holding "42"
    // shows " 42" instead of "_42".
    const QChar blank = Blanks == TBlankDisplay::OnlyWhenEmpty && !digits.isEmpty() ? QLatin1Char(' ') : Run.Blank;
    const QString padding(Run.Places - std::min<int>(Run.Places, digits.size()), blank);
    const QString wanted = Run.LeadingBlanks ? padding + digits : digits + padding;
    if (Edit->displayText() == wanted) return;
    const int cursor = Edit->cursorPosition();
    if (blank != ShownBlank) SetBlank(blank);
    Edit->setText(Run.LeadingBlanks ? wanted : digits);
    // A right-aligned run puts the cursor at the end; otherwise the cursor is held within the
    // digits so it cannot land in the padding.
    Edit->setCursorPosition(Run.LeadingBlanks ? Run.Places : std::min<int>(cursor, digits.size()));
  }

  QLineEdit* Edit;
  QString Places;
  TDigitRun Run;
  TBlankDisplay Blanks;
  QChar ShownBlank;
  bool Arranging = false;
};

}  // namespace

// Only a mask that DigitRun recognises gets a keeper; any other mask is converted and set directly
// on the edit.
void ApplyEditMask(QLineEdit* edit, const QString& editMask, TBlankDisplay blanks) {
  if (const std::optional<TDigitRun> run = DigitRun(editMask))
    new TDigitRunKeeper(edit, editMask, *run, blanks);
  else
    edit->setInputMask(QtInputMask(editMask));
}
