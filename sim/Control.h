// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a test changes in simulated devices while the simulator runs, read from a file that the
// test rewrites (--control FILE). One line per change, a device named by its MAC (12 hexadecimal
// digits, any case):
//
//   MAC celsius SENSOR VALUE   the sensor reads VALUE °C (SENSOR a number, or * for every sensor)
//   MAC silent                 the device answers nothing, discovery included
//   MAC answer                 the device answers everything, at once, whatever --silent, --mute,
//                              --late and --loss drew for it
//   MAC firmware TEXT          its firmware record holds TEXT (at most 4 bytes, NUL-padded)
//   MAC server-name TEXT       it reports its server by this name (at most 255 bytes)
//   # a comment
//
// The file is the whole set of changes: a device it does not name, or a change taken out of it,
// is as the simulator started it. A later line about the same thing of a device replaces an
// earlier one. TEXT is the rest of the line after one space, where \xNN stands for any byte and
// \\ for a backslash. A file with a bad line is refused whole and the changes in force stay.

#include "DeviceModel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// A control file larger than this is refused: a test writes a few lines.
inline constexpr std::size_t kMaxControlBytes = 1 << 20;
// What the server record's length byte can say.
inline constexpr std::size_t kMaxServerNameBytes = 255;

using Controls = std::map<Mac, Control>;

// The lines of a control file, for devices with `sensors` sensors; an error names the first bad
// line (and leaves `out` as it was).
std::string ParseControl(std::string_view text, int sensors, Controls& out);

// TEXT as the bytes it stands for (\xNN, \\); an error says why it cannot be.
std::string UnescapeText(std::string_view text, std::size_t maxBytes, std::string& bytes);

// A firmware record's four bytes from at most four, NUL-padded.
FirmwareBytes FirmwareOf(const std::string& bytes);

// The file a running simulator watches: read again whenever it is replaced or rewritten. After
// each reading it writes FILE.ack (by a rename, so never half written): "applied" or
// "refused: WHY" on its first line, then the text it read, so a test knows when its change is in force.
class ControlFile {
 public:
  ControlFile(std::string path, int sensors);

  // The changes, when the file changed since the last look and reads well; nothing otherwise.
  // Looks at the file at most every 100 ms.
  std::optional<Controls> Poll();

 private:
  std::string Path;
  int Sensors;
  std::string Seen;  // the last look's identity: inode, size and change time
  std::int64_t LastLookMs = -1;
};

}  // namespace sim
