// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Controls.h"
#include "protocol/LinkExchange.h"

#include <QString>

#include <vector>

// Lists the 192.168.x.x addresses among `addresses` in cbIP, selecting each one as it is added
// so that the last one found stays selected, in LocalIpText and in status panel 1.
void DiscoverLocalAddresses(IMainView& view, TGuardedText& localIpText, const std::vector<QString>& addresses);
