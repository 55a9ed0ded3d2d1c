// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Controls.h"

#include <array>

namespace {

// Indexed by the TControl value, so the names must stay in the enum's order; a name in the wrong
// slot would label another control.
constexpr std::array kNames{
    "btNetwork",    "btMAC",        "btTime",       "meMAC",        "mLog",     "mePort",   "btHostPort",
    "btServerName", "meServerName", "rbServerName", "rbServerIP",   "btApply",  "btClear",  "btClose",
    "cbDHCP",       "meDNS",        "cbTime",       "meServerPort", "btFind",   "cbIP",     "cbEnableFields",
    "mTemp",        "meNofPoints",  "meDevIP1",     "meDevIP2",     "meDevIP3", "meDevIP4", "meGw1",
    "meGw2",        "meGw3",        "meGw4",        "meMask1",      "meMask2",  "meMask3",  "meMask4",
    "meServerIP1",  "meServerIP2",  "meServerIP3",  "meServerIP4",
};
// Catches a control added to the enum without a name, though not two names swapped.
static_assert(kNames.size() == static_cast<std::size_t>(TControl::meServerIP4) + 1);

}  // namespace

QString ControlName(TControl control) { return QLatin1String(kNames[static_cast<std::size_t>(control)]); }
