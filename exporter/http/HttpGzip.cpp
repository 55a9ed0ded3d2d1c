// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/HttpGzip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <memory>

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The q= weight of one list element ("gzip;q=0.5"); 1 without one, 0 for a weight that is not a number.
double Weight(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = Trimmed(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
    const std::string_view number = Trimmed(parameter.substr(2));
    double weight = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), weight);
    return result.ec == std::errc() ? weight : 0;
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  bool accepted = false;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    const std::string_view element = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const std::size_t semicolon = element.find(';');
    const std::string_view coding = Trimmed(element.substr(0, semicolon));
    const double weight = semicolon == std::string_view::npos ? 1 : Weight(element.substr(semicolon + 1));
    // An explicit "gzip" weight wins over "*", whatever their order.
    if (SameWord(coding, "gzip")) return weight > 0;
    if (coding == "*") accepted = weight > 0;
  }
  return accepted;
}

std::optional<std::string> Gzip(std::string_view text) { return GzipParts({text}); }

std::optional<std::string> GzipParts(const std::vector<std::string_view>& texts) {
  if (texts.empty()) return GzipParts({std::string_view()});
  const std::optional<TGzipStart> start = GzipStartOf({texts.begin(), std::prev(texts.end())});
  if (!start) return {};
  const std::optional<std::string> rest = GzipFinish(*start, texts.back());
  if (!rest) return {};
  std::string member(GzipHeader());
  member.reserve(member.size() + start->Deflated.size() + rest->size());
  return member.append(start->Deflated).append(*rest);
}

std::string_view GzipHeader() {
  // Magic, deflate, no flags, no time, no extra flags, made on Unix.
  static constexpr char kHeader[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
  return {kHeader, sizeof kHeader};
}

namespace {

// Raw deflate (no header or trailer) of the texts, ended by `flush`: Z_SYNC_FLUSH leaves the
// stream open on a byte boundary for more blocks after it, Z_FINISH ends it with a final block.
std::optional<std::string> Deflate(const std::vector<std::string_view>& texts, int flush) {
  std::size_t size = 0;
  for (const std::string_view text : texts) size += text.size();
  if (size > (std::size_t(1) << 30)) return {};  // far past any page; zlib counts in 32 bits
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Room for the worst case and the flush's empty block, left uninitialised: only what the
  // compressed text fills is touched.
  const uLong room = deflateBound(&stream, uLong(size)) + 16;
  const std::unique_ptr<Bytef[]> out(new Bytef[room]);
  stream.next_out = out.get();
  stream.avail_out = uInt(room);
  int result = Z_OK;
  for (auto text = texts.begin(); text != texts.end() && result == Z_OK; ++text) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text->data()));
    stream.avail_in = uInt(text->size());
    result = deflate(&stream, Z_NO_FLUSH);
    // An empty part leaves deflate nothing to do, which it reports as an error it is not.
    if (result == Z_BUF_ERROR) result = Z_OK;
  }
  if (result == Z_OK) result = deflate(&stream, flush);
  const std::size_t length = stream.total_out;
  deflateEnd(&stream);
  if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) return {};
  return std::string(reinterpret_cast<const char*>(out.get()), length);
}

void AppendLittleEndian32(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xff));
}

}  // namespace

std::optional<TGzipStart> GzipStartOf(const std::vector<std::string_view>& texts) {
  std::optional<std::string> deflated = Deflate(texts, Z_SYNC_FLUSH);
  if (!deflated) return {};
  TGzipStart start{std::move(*deflated), crc32(0, nullptr, 0), 0};
  for (const std::string_view text : texts) {
    start.Crc = crc32(start.Crc, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
    start.Length += text.size();
  }
  return start;
}

std::optional<std::string> GzipFinish(const TGzipStart& start, std::string_view tail) {
  std::optional<std::string> rest = Deflate({tail}, Z_FINISH);
  if (!rest) return {};
  const uLong tailCrc = crc32(0, reinterpret_cast<const Bytef*>(tail.data()), uInt(tail.size()));
  AppendLittleEndian32(*rest, crc32_combine(start.Crc, tailCrc, z_off_t(tail.size())));
  AppendLittleEndian32(*rest, start.Length + tail.size());  // the length modulo 2^32, as gzip keeps it
  return rest;
}
