// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/PlanNames.h"

#include "fleet/ErrorLines.h"
#include "protocol/Conversions.h"

#include <map>

void ResolvePlanNames(std::vector<TPlanRow>& plan, const TInventory* inventory) {
  TErrorLines errors;
  std::map<TMacBytes, int> seen;
  for (TPlanRow& row : plan) {
    const QString where = QStringLiteral("row %1 (line %2), field 'name'").arg(row.Row).arg(row.Line);
    if (!row.Name.isEmpty()) {
      const TInventoryRow* listed = inventory ? inventory->ByName(row.Name) : nullptr;
      if (!inventory) {
        errors << QStringLiteral("%1: '%2' names a device, which needs --inventory FILE").arg(where, row.Name);
        continue;
      }
      if (!listed) {
        errors << QStringLiteral("%1: '%2' is not a name in the inventory").arg(where, row.Name);
        continue;
      }
      if (!row.MacText.isEmpty() && row.Mac != listed->Mac) {
        errors << QStringLiteral("%1: the inventory gives '%2' the MAC %3, the row %4")
                      .arg(where, row.Name, listed->MacText, row.MacText);
        continue;
      }
      row.Mac = listed->Mac;
      row.MacText = listed->MacText;
    }
    if (const auto [at, added] = seen.emplace(row.Mac, row.Row); !added)
      errors << QStringLiteral("row %1 (line %2): %3 is already in row %4")
                    .arg(row.Row)
                    .arg(row.Line)
                    .arg(row.MacText)
                    .arg(at->second);
  }
  if (!errors.isEmpty()) throw TFleetError{errors.Lines()};
}
