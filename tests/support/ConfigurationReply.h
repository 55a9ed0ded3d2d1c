// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <vector>

// A configuration reply as the simulator's device 10.77.0.5 sends it, reduced to the records
// that plans and find read: its network, its server by name with its interval of 1 minute and
// the host port, its MAC and firmware.
inline std::vector<TReplyRecord> ConfigurationReply(const QString& serverName, std::uint16_t serverPort,
                                                    std::uint16_t hostPort) {
  TServerRecord server;
  server.ByName = true;
  server.Name = serverName;
  server.Port = serverPort;
  server.IntervalMinutes = 1;
  server.HostPort = hostPort;
  return {TNetworkRecord{{10, 77, 0, 5}, {10, 77, 15, 254}, {255, 255, 240, 0}, {10, 77, 15, 254}, false}, server,
          TMacRecord{{0x02, 0x77, 0, 0, 0, 5}}, TFirmwareRecord{QStringLiteral("1.05")}};
}
