// SPDX-License-Identifier: GPL-3.0-or-later
// What an operator sees and the keys the controls take: the fields' masks, the memos' wrapping,
// the chart's pixels and the focus.
#include "app/MainForm.h"
#include "app/TemperatureChart.h"
#include "app/VelmoraApplication.h"
#include "support/FormDriver.h"
#include "support/FormHolder.h"
#include "support/ModalBox.h"

#include <QAbstractTextDocumentLayout>
#include <QChart>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <cmath>

namespace {

// A temperature poll's reply with one value per sensor, in degrees Celsius.
QString Poll(const QList<double>& celsius) {
  // The number of sensors is written as two hex digits: two sensors give "02".
  QString hex = QStringLiteral("AA 55 00 00 09 %1").arg(celsius.size(), 2, 16, QLatin1Char('0'));
  for (const double value : celsius) {
    // Each value is scaled by 16, rounded and kept as a signed 16-bit number: -25.0625 gives -401,
    // which as unsigned is 0xFE6F.
    const auto raw = static_cast<quint16>(static_cast<qint16>(std::lround(value * 16)));
    // Low byte first, so 0xFE6F is written as " 6f fe"; 127.9375 gives 2047, " ff 07".
    hex += QStringLiteral(" %1 %2").arg(raw & 0xFF, 2, 16, QLatin1Char('0')).arg(raw >> 8, 2, 16, QLatin1Char('0'));
  }
  return hex;
}

// What the window shows of a widget: its pixels in the window's backing store.
QImage Shown(QWidget* widget) {
  // The grab is taken from the screen at the widget's place in the window, so it holds what is
  // shown, not a fresh paint as Repainted does.
  const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
  return QGuiApplication::primaryScreen()
      ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// What the window shows of a widget once its paints have run: the same three times in a row.
QImage Settled(QWidget* widget) {
  QImage last = Shown(widget);
  // Grabs every 10 ms until three in a row match the one before; after 100 tries the last grab is
  // returned, settled or not.
  for (int same = 0, tries = 0; same < 3 && tries < 100; ++tries) {
    QTest::qWait(10);
    const QImage now = Shown(widget);
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// The same widget painted whole, afresh, away from the window.
QImage Repainted(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Loose colour bounds for the points and lines of the two series; PointPixels and the segment test
// count a pixel by them.
bool IsBlue(QRgb c) { return qBlue(c) > 150 && qRed(c) < 100 && qGreen(c) < 100; }
bool IsGreen(QRgb c) { return qGreen(c) > 90 && qRed(c) < 70 && qBlue(c) < 70; }

// Sent straight to the widget with the text given by the caller, so a test can attach a control
// code as a platform would.
void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &release);
}

}  // namespace

class TWindowLookTest : public QObject, TFormHolder {
  Q_OBJECT

  void Deliver(const QString& hex) { DeliverReply(*Exchange, *Form, hex, "192.168.77.10"); }
  // Waits until the window is exposed, so screen grabs hold its pixels.
  void ShowForm() {
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
  }
  // Key events and focus changes need the window active, not only shown.
  void ActivateForm() {
    ShowForm();
    QApplication::setActiveWindow(Form.get());
    QVERIFY(QTest::qWaitForWindowActive(Form.get()));
  }
  // A value goes from chart coordinates to the scene and then to Chart1's own coordinates, the
  // ones a grab of Chart1 uses.
  QPointF ChartPixel(QLineSeries* series, QPointF value) const {
    QChart* chart = Form->Chart1->chart();
    return Form->Chart1->mapFromScene(chart->mapToScene(chart->mapToPosition(value, series)));
  }
  // Counts blue or green pixels inside the plot area; 0 means no point or line was drawn there.
  int PointPixels(const QImage& image) const {
    const QRect plot = Form->Chart1->chart()->plotArea().toRect();
    int found = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
      for (int x = plot.left(); x <= plot.right(); ++x)
        if (IsBlue(image.pixel(x, y)) || IsGreen(image.pixel(x, y))) ++found;
    return found;
  }

 private slots:
  void init() {
    // Each test function, and each data row, starts with a new form; cleanup drops it.
    MakeForm(TFormOptions{[] { return std::vector<QString>{"192.168.77.2"}; }, false});
  }
  void cleanup() { DropForm(); }

  // ---- Fields -----------------------------------------------------------------------------

  void portFields_showTheirDigitsAndNoBlank_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("start");
    QTest::newRow("mePort") << "mePort"
                            << "2222";
    QTest::newRow("meServerPort") << "meServerPort"
                                  << "8283";
  }
  // A port field is a mask of five digit places shown as "_" when empty, with its value shown
  // without blanks.
  void portFields_showTheirDigitsAndNoBlank() {
    QFETCH(QString, name);
    QFETCH(QString, start);
    auto* edit = Form->findChild<QLineEdit*>(name);
    QCOMPARE(edit->text(), start);
    QCOMPARE(edit->displayText().trimmed(), start);
    QVERIFY(!edit->displayText().contains('_'));

    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Emptied, the field shows five blanks and its text is empty.
    QCOMPARE(edit->displayText(), QStringLiteral("_____"));
    QCOMPARE(edit->text(), QString());
    QTest::keyClick(edit, Qt::Key_End);
    // With the cursor after the fifth place, a digit typed there is dropped.
    TypeText(edit, "7");  // no place after the end
    QCOMPARE(edit->displayText(), QStringLiteral("_____"));

    QTest::keyClick(edit, Qt::Key_Home);
    // Only five digits fit; the sixth and a later one at the end are dropped.
    TypeText(edit, "123456");
    QCOMPARE(edit->text(), QStringLiteral("12345"));
    QCOMPARE(edit->displayText(), QStringLiteral("12345"));
    QTest::keyClick(edit, Qt::Key_End);
    TypeText(edit, "9");
    QCOMPARE(edit->text(), QStringLiteral("12345"));

    // A digit deleted from the middle leaves no gap.
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Right);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Deleting "2" from "12345" closes up to "1345" and leaves the cursor at 1, before "3".
    QCOMPARE(edit->text(), QStringLiteral("1345"));
    QCOMPARE(edit->displayText().trimmed(), QStringLiteral("1345"));
    QCOMPARE(edit->cursorPosition(), 1);

    // What a reply writes shows the same way.
    Form->SetText(name == "mePort" ? TControl::mePort : TControl::meServerPort, "2222");
    QCOMPARE(edit->displayText().trimmed(), QStringLiteral("2222"));
    QVERIFY(!edit->displayText().contains('_'));
  }

  void points_keepsItsLeadingBlanks_data() {
    QTest::addColumn<QString>("typed");  // into the emptied field; \b is Backspace
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("text");
    // Two digit places, filled from the right: one digit shows with a leading blank, "_5".
    QTest::newRow("nothing") << ""
                             << "__"
                             << "";
    QTest::newRow("5") << "5"
                       << "_5"
                       << "5";
    QTest::newRow("5 then 7") << "57"
                              << "57"
                              << "57";
    QTest::newRow("a third digit has no place") << "579"
                                                << "57"
                                                << "57";
    QTest::newRow("0") << "0"
                       << "_0"
                       << "0";
    QTest::newRow("backspace after two") << "57\b"
                                         << "_5"
                                         << "5";
    QTest::newRow("backspace after one") << "5\b"
                                         << "__"
                                         << "";
  }
  void points_keepsItsLeadingBlanks() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, text);
    // The field starts at 10; select all and Backspace empty it before typing.
    QCOMPARE(Form->meNofPoints->displayText(), QStringLiteral("10"));
    Form->meNofPoints->selectAll();
    QTest::keyClick(Form->meNofPoints, Qt::Key_Backspace);
    TypeText(Form->meNofPoints, typed);
    QCOMPARE(Form->meNofPoints->displayText(), shown);
    QCOMPARE(Form->Text(TControl::meNofPoints), text);
  }

  void points_typedOverASelectionReplacesIt() {
    Form->meNofPoints->selectAll();
    TypeText(Form->meNofPoints, "3");
    // Typing over a selection replaces it: "3" alone shows as "_3", and "20" over that gives 20.
    QCOMPARE(Form->meNofPoints->displayText(), QStringLiteral("_3"));
    Form->meNofPoints->selectAll();
    TypeText(Form->meNofPoints, "20");
    QCOMPARE(Form->Text(TControl::meNofPoints), QStringLiteral("20"));
  }

  // ---- Memos ------------------------------------------------------------------------------

  void memos_wrapLongLinesUnderTheVerticalBarAlone_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("mLog") << "mLog";
    QTest::newRow("mTemp") << "mTemp";
  }
  void memos_wrapLongLinesUnderTheVerticalBarAlone() {
    QFETCH(QString, name);
    const TControl control = name == "mLog" ? TControl::mLog : TControl::mTemp;
    auto* memo = Form->findChild<QPlainTextEdit*>(name);
    ShowForm();
    // "a long line of words " six times, trimmed: 125 characters, more than the memo's width.
    const QString longLine = QStringLiteral("a long line of words ").repeated(6).trimmed();
    Form->AppendLine(control, longLine);
    Form->AppendLine(control, QStringLiteral("second"));
    QCoreApplication::processEvents();
    QCOMPARE(memo->document()->blockCount(), 2);
    // The first line wraps over several layout lines while the document still holds two blocks.
    QVERIFY(memo->document()->firstBlock().layout()->lineCount() > 1);
    // Wrapping leaves no horizontal scrolling, while the vertical bar is shown.
    QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
    QVERIFY(!memo->horizontalScrollBar()->isVisible());
    QVERIFY(memo->verticalScrollBar()->isVisible());

    Form->DeleteFirstLine(control);  // the whole wrapped line, one logical line
    QCOMPARE(memo->toPlainText(), QStringLiteral("second"));
  }

  void temperatureLines_fitUnderUSEnglish() {
    const QLocale before;
    // US English writes times with AM or PM, so the lines are longer; the default locale is
    // restored once the polls are delivered.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ShowForm();
    Deliver(Poll({-25.0625, -9.8125}));
    Deliver(Poll({-125.5, 127.9375}));
    QLocale::setDefault(before);
    QCoreApplication::processEvents();
    QPlainTextEdit* memo = Form->mTemp;
    QVERIFY(!memo->horizontalScrollBar()->isVisible());
    QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
    const QString year = QString::number(QDate::currentDate().year());
    // Two polls of two sensors each give four lines.
    QCOMPARE(memo->document()->blockCount(), 4);
    // The AM or PM mark may follow a plain space or a narrow no-break space, U+202F, depending on
    // the locale data.
    QVERIFY2(memo->toPlainText().contains(" PM ") || memo->toPlainText().contains(" AM ") ||
                 memo->toPlainText().contains(QStringLiteral("\u202FPM")) ||
                 memo->toPlainText().contains(QStringLiteral("\u202FAM")),
             qPrintable(memo->toPlainText()));
    // Every layout line of every block must fit the viewport's width and each line must end with
    // the year.
    const int room = memo->viewport()->width();
    for (QTextBlock block = memo->document()->firstBlock(); block.isValid(); block = block.next()) {
      QVERIFY2(block.text().endsWith(year), qPrintable(block.text()));
      for (int i = 0; i < block.layout()->lineCount(); ++i)
        QVERIFY2(block.layout()->lineAt(i).naturalTextWidth() <= room, qPrintable(block.text()));
    }
  }

  // ---- Chart ------------------------------------------------------------------------------

  void chart_drawsWhatAFullRepaintDraws_data() {
    QTest::addColumn<QString>("points");
    QTest::addColumn<QString>("pointsLater");  // typed after the third poll
    QTest::newRow("window of 3") << "3"
                                 << "3";
    QTest::newRow("window of 3, then 0") << "3"
                                         << "0";
    QTest::newRow("window of 0") << "0"
                                 << "0";
  }
  void chart_drawsWhatAFullRepaintDraws() {
    QFETCH(QString, points);
    QFETCH(QString, pointsLater);
    // The window of points is set before the first poll and may change before the fourth.
    Form->meNofPoints->setText(points);
    ShowForm();
    const QList<QList<double>> polls{{21, 25}, {23, 26.5}, {19, 24}, {25.5, 30}, {18, 20}, {22, 27}};
    QImage shown;
    // Six polls, each followed by a comparison of the chart as it was drawn with the chart after
    // the window is unmapped and mapped again.
    for (qsizetype i = 0; i < polls.size(); ++i) {
      if (i == 3) Form->meNofPoints->setText(pointsLater);
      Deliver(Poll(polls[i]));
      shown = Settled(Form->Chart1);
      // Unmapped and mapped again, the window paints itself whole: it must look no different.
      Form->hide();
      ShowForm();
      QCOMPARE(Settled(Form->Chart1), shown);
    }
    // With a window of 0 both series end empty and the plot holds no point pixels; otherwise three
    // points are kept.
    if (pointsLater == "0") {
      QCOMPARE(Form->Series1->count(), 0);
      QCOMPARE(Form->Series2->count(), 0);
      QCOMPARE(PointPixels(shown), 0);
    } else {
      QCOMPARE(Form->Series1->count(), 3);
      QVERIFY(PointPixels(shown) > 0);
    }
  }

  void chart_segmentsTakeTheirPointsColour_data() {
    QTest::addColumn<int>("sensor");
    QTest::newRow("sensor 0 blue") << 0;
    QTest::newRow("sensor 1 green") << 1;
  }
  void chart_segmentsTakeTheirPointsColour() {
    QFETCH(int, sensor);
    ShowForm();
    for (const auto& poll : QList<QList<double>>{{21, 30}, {24, 33}, {22, 31}}) Deliver(Poll(poll));
    QLineSeries* series = sensor == 0 ? Form->Series1 : Form->Series2;
    const QImage shown = Settled(Form->Chart1);
    for (int i = 1; i < series->count(); ++i) {
      // The middle of each segment between two consecutive points, in Chart1's coordinates.
      const QPoint middle = ((ChartPixel(series, series->at(i - 1)) + ChartPixel(series, series->at(i))) / 2).toPoint();
      // The line is two pixels wide: the pixel under its middle or one beside it is wholly its.
      bool coloured = false;
      QStringList seen;
      for (const QPoint near : {QPoint(0, 0), QPoint(0, -1), QPoint(0, 1), QPoint(-1, 0), QPoint(1, 0)}) {
        const QRgb pixel = shown.pixel(middle + near);
        coloured = coloured || (sensor == 0 ? IsBlue(pixel) : IsGreen(pixel));
        // No red pixel may lie under a segment: red of 200 or more with green of 150 or less would
        // be the series' own colour drawn.
        QVERIFY2(qRed(pixel) < 200 || qGreen(pixel) > 150, "a red line");
        seen << QColor(pixel).name();
      }
      QVERIFY2(coloured, qPrintable(seen.join(' ')));
    }
    QCOMPARE(Form->Series1->color(), QColor(255, 0, 0));  // the series' own colour is not what is drawn
  }

  // ---- Keys -------------------------------------------------------------------------------

  void returnOnAFocusedButton_pressesIt_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
  }
  void returnOnAFocusedButton_pressesIt() {
    QFETCH(int, key);
    ActivateForm();
    Form->AppendLine(TControl::mLog, "line");
    // Return or Enter on the focused Clear button empties the log; Tab then reaches Close, and the
    // same key hides the form.
    Form->btClear->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Form->btClear, Qt::Key(key));
    QCOMPARE(Form->mLog->toPlainText(), QString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form->btClose);
    QTest::keyClick(Form->btClose, Qt::Key(key));
    QVERIFY(!Form->isVisible());
  }

  void octetEdits_discardControlCharacters_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");  // as the platform attaches it
    const std::pair<const char*, Qt::Key> letters[] = {
        {"Ctrl+V", Qt::Key_V}, {"Ctrl+X", Qt::Key_X}, {"Ctrl+C", Qt::Key_C}, {"Ctrl+Z", Qt::Key_Z}};
    for (const auto& [name, key] : letters) {
      // Each letter is sent twice, with its letter as text and with its control code: Ctrl+V gives
      // 'v' and then U+0016, 22 = V - A + 1.
      const QChar letter = QChar(u'a' + (key - Qt::Key_A));
      QTest::newRow(name) << int(key) << QString(letter);
      QTest::newRow(qPrintable(QStringLiteral("%1 with its control code").arg(name)))
          << int(key) << QString(QChar(char16_t(key - Qt::Key_A + 1)));
    }
  }
  void octetEdits_discardControlCharacters() {
    QFETCH(int, key);
    QFETCH(QString, text);
    // The clipboard is set to "vel" first: a paste, cut or copy would show in the field or the
    // clipboard.
    QApplication::clipboard()->setText(QStringLiteral("vel"));
    QLineEdit* edit = Form->meDevIP[1];
    TypeText(edit, "12");
    edit->selectAll();
    // No message box may appear, the field must keep "12" and the clipboard "vel".
    const TSeenBox box = RunAndAcceptBoxes([&] { PressKey(edit, Qt::Key(key), Qt::ControlModifier, text); });
    QVERIFY(!box.Shown);
    QCOMPARE(edit->text(), QStringLiteral("12"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("vel"));
  }

  void octetEdits_keepTheirEditingKeys() {
    ActivateForm();
    QLineEdit* edit = Form->meDevIP[0];
    edit->setFocus(Qt::TabFocusReason);
    // Left and Backspace delete "2" from "123", Home and Delete delete "1", and End lets "4" be
    // added: "34".
    TypeText(edit, "123");
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QStringLiteral("13"));
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(edit->text(), QStringLiteral("3"));
    QTest::keyClick(edit, Qt::Key_End);
    TypeText(edit, "4");
    QCOMPARE(edit->text(), QStringLiteral("34"));
    // Tab moves on to the next octet field.
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form->meDevIP[1]);
  }

  void octetEdits_pastedFromTheMenuMeetTheRangeRule_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("in range") << "42"
                              << "42"
                              << "";
    // "300" pasted ends as "0", with no box shown.
    QTest::newRow("above 255") << "300"
                               << "0"
                               << "";
    // Letters stay in the field and bring up a box with that exact message.
    QTest::newRow("letters") << "vel"
                             << "vel"
                             << "'vel' is not a valid integer value.";
  }
  void octetEdits_pastedFromTheMenuMeetTheRangeRule() {
    QFETCH(QString, pasted);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QApplication::clipboard()->setText(pasted);
    QLineEdit* edit = Form->meGw[2];
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QAction* paste = nullptr;
    // The Paste action is found by its text with the & accelerator marks taken out.
    for (QAction* action : menu->actions())
      if (action->text().remove('&').startsWith(QStringLiteral("Paste"))) paste = action;
    QVERIFY(paste && paste->isEnabled());
    const TSeenBox box = RunAndAcceptBoxes([&] { paste->trigger(); });
    QCOMPARE(edit->text(), text);
    QCOMPARE(box.Shown, !error.isEmpty());
    if (box.Shown) QCOMPARE(box.Text, error);
  }

  // ---- Focus ------------------------------------------------------------------------------

  void chart_takesNoFocusAndTheTabOrderPassesOver() {
    ActivateForm();
    QCOMPARE(Form->Chart1->focusPolicy(), Qt::NoFocus);
    Form->cbEnableFields->setFocus(Qt::TabFocusReason);
    // Tab from the checkbox passes over the chart to mTemp, and Backtab comes straight back.
    QTest::keyClick(Form->cbEnableFields, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form->mTemp);
    QTest::keyClick(Form->mTemp, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Form->cbEnableFields);
  }

  void memos_showWhereTheFocusIs_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("mLog") << "mLog";
    QTest::newRow("mTemp") << "mTemp";
  }
  void memos_showWhereTheFocusIs() {
    QFETCH(QString, name);
    auto* memo = Form->findChild<QPlainTextEdit*>(name);
    ActivateForm();
    Form->btClose->setFocus(Qt::TabFocusReason);
    const QImage unfocused = Repainted(memo);
    memo->setFocus(Qt::TabFocusReason);
    QVERIFY(memo->hasFocus());
    // The memo takes keyboard selection, so it has a caret for the keys while read-only.
    QVERIFY(memo->textInteractionFlags() & Qt::TextSelectableByKeyboard);  // a caret for the keys
    const QImage focused = Repainted(memo);
    const QRgb highlight = memo->palette().color(QPalette::Highlight).rgb();
    // Focused, the top middle pixel shows the palette's highlight colour; unfocused it does not.
    QCOMPARE(QColor(focused.pixel(memo->width() / 2, 0)), QColor(highlight));
    QVERIFY(QColor(unfocused.pixel(memo->width() / 2, 0)) != QColor(highlight));
    Form->btClose->setFocus(Qt::TabFocusReason);
    // Once the focus leaves, the memo repaints exactly as before it had focus.
    QCOMPARE(Repainted(memo), unfocused);
  }
};

int main(int argc, char** argv) {
  // The tests run under TVelmoraApplication, built before the test object, rather than under
  // QTEST_GUILESS_MAIN.
  TVelmoraApplication app(argc, argv);
  TWindowLookTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_window_look.moc"
