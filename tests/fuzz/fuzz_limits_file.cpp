// SPDX-License-Identifier: GPL-3.0-or-later
// Any limits file: refused with a message for each problem or taken whole, never a crash, a hang
// or a leak; a table it takes holds only what the file's rules allow.
#include "alarms/LimitsFile.h"
#include "fleet/ErrorLines.h"
#include "fleet/Inventory.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TInventory inventory =
      ParseInventory(QStringLiteral("mac,name,location\n027700000001,cold-room,cellar\n027700000002,freezer,\n"));
  TLimitsTable table;
  try {
    table = ParseLimits(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &inventory);
  } catch (const TFleetError& e) {
    if (e.Messages.isEmpty() || e.Messages.size() > TErrorLines::kShown + 1) std::abort();
    return 0;
  }
  for (const TLimitsRow& row : table.Rows()) {
    const TSensorLimits& l = row.Limits;
    if (!l.Low && !l.High) std::abort();
    if (l.Low && l.High && !(*l.Low < *l.High)) std::abort();
    for (const auto bound : {l.Low, l.High})
      if (bound && !(std::fabs(*bound) < kUnreportableCelsius)) std::abort();
    if (l.Delay.count() < 0 || !(l.Deadband >= 0) || row.Sensor < kAnySensor || row.Sensor > 255) std::abort();
    if (table.Find(row.Mac, row.Sensor == kAnySensor ? 0 : row.Sensor) == nullptr) std::abort();
  }
  return 0;
}
