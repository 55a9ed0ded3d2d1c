// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Conversions.h"
#include "app/TemperatureHistory.h"
#include "support/RecordingView.h"

#include <QtTest>

// Drives a TTemperatureHistory against a TRecordingView, which keeps the points, log lines,
// control texts and replace calls it is given, and against a clock that is the field Now, so every
// stored and logged time is known in advance.
class THistoryTest : public QObject {
  Q_OBJECT

  TRecordingView View;
  // The history's clock: Read moves it on one second after each reading, so within a test the nth
  // reading is stamped 14:05:09 plus n−1 seconds.
  QDateTime Now{QDate(2014, 3, 5), QTime(14, 5, 9)};
  std::unique_ptr<TTemperatureHistory> History;

  // 21 °C plus a sixteenth per step, so that every reading is recognisable; one second apart.
  void Read(int sensor, int step = 0) {
    // Sixteenths of a degree, low byte first: step 0 gives 0x150 = 336, which is 21.0 °C, and step
    // 8 gives 0x158 = 344, which is 21.5 °C.
    const int raw = 0x150 + step;
    History->RecordTemperature({std::uint8_t(raw & 0xFF), std::uint8_t(raw >> 8)}, std::uint8_t(sensor));
    Now = Now.addSecs(1);
  }
  void SetPoints(const QString& text) { View.Texts[TControl::meNofPoints] = text; }
  int TempLines() { return int(View.Lines[TControl::mTemp].size()); }
  const std::vector<TChartPoint>& Series(int s) { return View.Points[s]; }

 private slots:
  // German number and date forms make the log show a decimal comma and day.month.year, as in
  // '21,5000 14:05:09 05.03.2014'.
  void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

  // Runs before each test slot and gives a fresh view with a window of 10, the clock back at its
  // start, and a new history that takes the one view for both view arguments.
  void init() {
    View = TRecordingView();
    SetPoints("10");
    Now = QDateTime(QDate(2014, 3, 5), QTime(14, 5, 9));
    History = std::make_unique<TTemperatureHistory>(View, View, [this] { return Now; });
  }

  void firstReading_isStoredDrawnAndLogged() {
    History->RecordTemperature({0x58, 0x01}, 0);  // 21.5 °C
    QCOMPARE(History->PointCount(0), std::uint8_t{1});
    QCOMPARE(History->Cell(0, 0).Value, 21.5f);
    QCOMPARE(History->Cell(0, 0).TimeText, QStringLiteral("14:05:09"));
    QCOMPARE(Series(0).size(), std::size_t{1});
    QCOMPARE(Series(0)[0].Label, QStringLiteral("14:05:09"));
    QCOMPARE(Series(0)[0].Color, clBlue);
    QCOMPARE(View.Lines[TControl::mTemp], QStringList{"Sensor 0 21,5000 14:05:09 05.03.2014"});
  }

  void sensorOne_isGreen() {
    Read(1);
    QCOMPARE(Series(1).at(0).Color, clGreen);
    QVERIFY(Series(0).empty());
  }

  // With eleven readings in a window of ten, the oldest is dropped and the chart is replaced once.
  // The points keep the times they were stored at, 14:05:10 to 14:05:19, and the log has lost its
  // 14:05:09 line.
  void eleventhReading_slidesTheWindowWithStoredTimes() {
    for (int i = 0; i < 11; ++i) Read(0, i);
    QCOMPARE(History->PointCount(0), std::uint8_t{10});
    QCOMPARE(View.ReplaceCalls, 1);
    QCOMPARE(Series(0).size(), std::size_t{10});
    for (int i = 0; i < 10; ++i) {
      QCOMPARE(Series(0)[i].Value, double(DecodeTemperatureFor(i + 1)));
      QCOMPARE(Series(0)[i].Label, TimeText(QTime(14, 5, 10 + i)));
      QCOMPARE(Series(0)[i].Color, clBlue);
    }
    QCOMPARE(TempLines(), 10);
    QVERIFY(View.Lines[TControl::mTemp].first().contains("14:05:10"));
  }

  void zeroPoints_keepsTheSeriesEmptyButLogs() {
    SetPoints("0");
    Read(0);
    Read(0, 1);
    QCOMPARE(History->PointCount(0), std::uint8_t{0});
    QVERIFY(Series(0).empty());
    QCOMPARE(TempLines(), 1);  // each reading removes the first line before adding its own
  }

  // The window is read again at each reading. Dropping it to 3 trims the eleventh reading's series
  // to steps 8, 9 and 10, while the log only swaps its first line for the new one.
  void loweredN_trimsAtTheNextReading() {
    for (int i = 0; i < 10; ++i) Read(0, i);
    SetPoints("3");
    Read(0, 10);
    QCOMPARE(History->PointCount(0), std::uint8_t{3});
    QCOMPARE(Series(0).size(), std::size_t{3});
    QCOMPARE(Series(0).back().Value, double(DecodeTemperatureFor(10)));
    QCOMPARE(Series(0).front().Value, double(DecodeTemperatureFor(8)));
    QCOMPARE(TempLines(), 10);
  }

  // Raising the window lets the series grow from 3 to 10 without a replace; only the eleventh
  // reading overflows.
  void raisedN_fillsAgainBeforeOverflowing() {
    SetPoints("3");
    for (int i = 0; i < 3; ++i) Read(0, i);
    SetPoints("10");
    for (int i = 3; i < 10; ++i) Read(0, i);
    QCOMPARE(View.ReplaceCalls, 0);
    QCOMPARE(History->PointCount(0), std::uint8_t{10});
    Read(0, 10);
    QCOMPARE(View.ReplaceCalls, 1);
  }

  void twoSensors_fillTheLogToTwentyLines() {
    for (int i = 0; i < 30; ++i) {
      Read(0, i);
      Read(1, i);
    }
    QCOMPARE(TempLines(), 20);
    QVERIFY(View.Lines[TControl::mTemp].last().startsWith("Sensor 1 "));
  }

  void overflowWithEmptyLog_removesNothing() {
    for (int i = 0; i < 10; ++i) Read(0, i);
    View.Lines[TControl::mTemp].clear();
    Read(0, 10);
    QCOMPARE(TempLines(), 1);
  }

  // 0x8000 sets only the top bit, a negative zero, and chart and log must show a plain 0.
  void negativeZero_isPlottedAndLoggedAsZero() {
    History->RecordTemperature({0x00, 0x80}, 0);
    QCOMPARE(Series(0).at(0).Value, 0.0);
    QVERIFY(View.Lines[TControl::mTemp].first().startsWith("Sensor 0 0,0000 "));
  }

  void pointsText_isReadAsTheConversionReadsIt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("window");
    QTest::newRow("leading blank") << " 5" << 5;
    QTest::newRow("99") << "99" << 99;
    // The text wraps as an 8-bit value: 300 − 256 = 44, and −1 becomes 255, which is held to 99.
    QTest::newRow("above the history is held to it") << "300" << 44;  // 300 mod 256
    QTest::newRow("negative wraps and is held") << "-1" << 99;
  }
  void pointsText_isReadAsTheConversionReadsIt() {
    QFETCH(QString, text);
    QFETCH(int, window);
    SetPoints(text);
    // 120 readings pass the largest window, 99; i % 16 keeps each raw value between 0x150 and
    // 0x15F.
    for (int i = 0; i < 120; ++i) Read(0, i % 16);
    QCOMPARE(int(History->PointCount(0)), window);
    QCOMPARE(int(Series(0).size()), window);
  }

  void emptyPoints_raisesTheErrorAndStoresNothing() {
    SetPoints("");
    try {
      Read(0);
      QFAIL("no error");
    } catch (const EConvertError& e) {
      QCOMPARE(e.Message(), QStringLiteral("'' is not a valid integer value"));
    }
    QCOMPARE(History->PointCount(0), std::uint8_t{0});
    QVERIFY(Series(0).empty());
    QCOMPARE(TempLines(), 0);
  }

  void sensorsWithoutSeries_areKeptOrLoggedButNeverDrawn() {
    // The first sensor past the drawn ones is kept in the history, never on the chart.
    for (int i = 0; i < 12; ++i) Read(kDrawnSensors, i);
    // Sensor 200's five readings only add log lines, so the count reaches 15, and no series exists
    // for either sensor.
    QCOMPARE(History->PointCount(kDrawnSensors), std::uint8_t{10});
    for (int i = 0; i < 5; ++i) Read(200, i);
    QVERIFY(View.Points.empty());
    QCOMPARE(TempLines(), 10 + 5);
    QVERIFY(View.Lines[TControl::mTemp].last().startsWith("Sensor 200 "));
  }

 private:
  // Mirrors Read's encoding: step 10 gives 0x15A = 346, and 346 / 16 = 21.625.
  static float DecodeTemperatureFor(int step) { return (0x150 + step) / 16.0f; }
};

QTEST_APPLESS_MAIN(THistoryTest)
#include "tst_history.moc"
