// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Returns an empty string on success with the bytes in `text`, or the reason as text; the
// descriptor is closed on every path out.
std::string ReadRegularFile(const std::string& path, std::size_t limit, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  // One byte more than the limit, so a longer file fills the buffer: with limit 4096, a 5000-byte
  // file comes back as 4097 bytes.
  text.assign(limit + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    // An interrupted read is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return why;
    }
    if (n == 0) break;
    size += std::size_t(n);
  }
  ::close(fd);
  // Trimmed to what was read, so an empty file gives empty text.
  text.resize(size);
  return {};
}
