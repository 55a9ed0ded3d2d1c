// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/PackedPage.h"

#include <zlib.h>

#include <memory>
#include <vector>

namespace {

// A part's text is compressed once this much of it has been written: the part and the deflate
// state (256 KiB) are all a part holds.
constexpr std::size_t kChunk = 64 * 1024;
// The fastest level: a page's lines repeat so much that it still packs some 20 times, in a third
// of the time the default level takes (a page of a /16 with limits: 0.1 s, not 0.45 s a round).
constexpr int kLevel = Z_BEST_SPEED;

// One part's deflate stream and what it has made so far.
class TPartStream {
 public:
  TPartStream() = default;
  TPartStream(const TPartStream&) = delete;
  TPartStream& operator=(const TPartStream&) = delete;
  ~TPartStream() {
    if (Open) deflateEnd(&Stream);
  }

  // More text; with `last`, the stream ends on a byte boundary after it. False when zlib fails.
  bool Add(std::string_view text, bool last) {
    if (!Open) {
      if (deflateInit2(&Stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
      Open = true;
    }
    Crc = crc32(Crc, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
    Length += text.size();
    Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    Stream.avail_in = uInt(text.size());
    const int flush = last ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    Bytef buffer[16384];
    do {
      Stream.next_out = buffer;
      Stream.avail_out = sizeof buffer;
      const int result = deflate(&Stream, flush);
      // Nothing to do is no error: an empty text, or a flush already made.
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      Deflated.append(reinterpret_cast<const char*>(buffer), sizeof buffer - Stream.avail_out);
    } while (Stream.avail_out == 0 || Stream.avail_in > 0);
    return true;
  }

  std::string Deflated;
  uLong Crc = crc32(0, nullptr, 0);
  std::uint64_t Length = 0;

 private:
  z_stream Stream{};
  bool Open = false;
};

}  // namespace

std::optional<TGzipStart> RenderPacked(const TFleetView& fleet) {
  std::vector<std::unique_ptr<TPartStream>> streams;
  bool failed = false;
  const TMetricsPage rests = RenderMetrics(
      fleet,
      [&](std::size_t part, std::string_view text) {
        if (part >= streams.size()) streams.resize(part + 1);
        if (!streams[part]) streams[part] = std::make_unique<TPartStream>();
        failed = failed || !streams[part]->Add(text, false);
      },
      kChunk);
  if (failed) return {};
  streams.resize(rests.size());
  TGzipStart page{{}, crc32(0, nullptr, 0), 0};
  for (std::size_t part = 0; part < rests.size(); ++part) {
    if (rests[part].empty() && !streams[part]) continue;
    // A part that never grew to a chunk is compressed here, and let go before the next one.
    if (!streams[part]) streams[part] = std::make_unique<TPartStream>();
    TPartStream& stream = *streams[part];
    if (!stream.Add(rests[part], true)) return {};
    page.Deflated += stream.Deflated;
    page.Crc = crc32_combine(page.Crc, stream.Crc, z_off_t(stream.Length));
    page.Length += stream.Length;
    streams[part].reset();
  }
  return page;
}
