// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/DeviceConfig.h"

#include <QString>

#include <vector>

// "key: value" lines, the keys lined up.
QString ConfigText(const std::vector<TConfigEntry>& entries);
