// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The exporter's record (--record): one writer for the process's life, fed on the event loop
// after every look at the fleet (each reading not taken yet, with its own time; silences and
// device events from TDeviceChanges), with each round's excursion transitions, the limits in
// force at start and at every change, and the changes made to devices through the exporter.
// A timer closes the minutes while the fleet is quiet. A write that fails (a full disk, a
// read-only file) stops nothing: it is logged once a minute and counted (Errors), the writer
// keeps the minutes in memory a while and writes them, or a gap, once it can again.
//
// On start it takes up what the record left open: an excursion still open ends where the record
// stopped (no machine judges it any more), and the devices, their silences and the limits are
// compared with what the record says, so that a restart notes only what changed.

#include "alarms/ExcursionFleet.h"
#include "alarms/LimitsTable.h"
#include "exporter/record/DeviceChanges.h"
#include "exporter/record/RecordOptions.h"
#include "fleet/FleetEngine.h"
#include "record/RecordRows.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TRecordWriter;
class ERecordError;

class TFleetRecorder : public QObject {
  Q_OBJECT
 public:
  // Takes the record, or throws ERecordError (StartStatus says which exit status it means).
  // `everySeconds` is the poll interval: a round's readings come at its end, so a minute is
  // closed only once a round that may still hold readings of it has ended.
  TFleetRecorder(const TRecordOptions& options, double everySeconds, QObject* parent = nullptr);
  ~TFleetRecorder() override;

  // The exit status a refusal at start means: 1 for a record another writer holds (that may
  // pass: a restart tries again), 2 for one that cannot serve as given (not a record, another
  // key, a folder that is not there), which no restart mends.
  static int StartStatus(const ERecordError& error);

  // After every look at the fleet: every device the engine holds, at `nowMs` (Unix ms).
  void TakeDevices(const std::vector<const TFleetDevice*>& devices, qint64 nowMs);
  // Excursion transitions, of a round or of a change of limits, judged by the limits `now`; an
  // excursion that the change ended is told with the limits this recorder was last given.
  void TakeExcursions(std::span<const TSensorTransition> said, const TLimitsTable& now);
  // The limits in force from now on: at start, and after every change (once its transitions are
  // taken).
  void SetLimits(const TLimitsTable& limits, qint64 nowMs);
  // A setting changed through the exporter (Home Assistant over MQTT): who asked, through what
  // (mqtt), on which device, what it was and what it became, and whether the device's answer
  // showed the new value.
  void Change(const QString& by, const QString& via, const TMacBytes& mac, const QString& setting, const QString& old,
              const QString& fresh, bool confirmed);

  // Attempts to write that failed, for velmora_record_errors_total.
  std::uint64_t Errors() const;
  // Writes the minute open now and lets the record go: at the end of the run.
  void Close(qint64 nowMs);

 private:
  void Tick(qint64 nowMs);
  void SayHealth(qint64 nowMs);

  std::unique_ptr<TRecordWriter> Writer;
  QString Path;
  TDeviceChanges Devices;
  TLimitsTable Table;                 // last given
  std::vector<TRecordLimits> Limits;  // in force, as the record says them
  std::int64_t LagSeconds;
  QTimer Ticker;
  struct TPendingReading {
    std::int64_t At = 0;
    TRecordMac Mac{};
    std::uint8_t Sensor = 0;
    std::int16_t Sixteenths = 0;
  };
  std::vector<TPendingReading> Readings;  // of one look, reused
  std::uint64_t ErrorsSaid = 0;
  qint64 SaidAtMs = 0;
  bool Failing = false;
};
