// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/PageInflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

TPageInflater::TPageInflater(std::shared_ptr<const TGzipStart> page, std::string tail)
    : Page(std::move(page)), Tail(std::move(tail)), Stream(std::make_unique<z_stream>()) {
  Open = inflateInit2(Stream.get(), -15) == Z_OK;
  Stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Page->Deflated.data()));
  Stream->avail_in = uInt(Page->Deflated.size());
}

TPageInflater::~TPageInflater() {
  if (Open) inflateEnd(Stream.get());
}

std::optional<std::size_t> TPageInflater::Read(std::uint64_t at, char* buffer, std::size_t room) {
  if (at != Given || !Open) return std::nullopt;
  std::size_t given = 0;
  if (Given < Page->Length) {
    // The page's text: at most what is left of its length, so that a page that inflates to more
    // than it says is caught rather than sent.
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(room, Page->Length - Given));
    Stream->next_out = reinterpret_cast<Bytef*>(buffer);
    Stream->avail_out = uInt(wanted);
    while (Stream->avail_out > 0) {
      const uInt before = Stream->avail_out;
      const int result = inflate(Stream.get(), Z_SYNC_FLUSH);
      if (result != Z_OK && result != Z_BUF_ERROR) return std::nullopt;
      if (Stream->avail_out == before && Stream->avail_in == 0) break;  // the packed page is used up
      if (Stream->avail_out == before && result == Z_BUF_ERROR) return std::nullopt;
    }
    given = wanted - Stream->avail_out;
    if (given == 0) return std::nullopt;  // shorter than its length
  } else {
    const std::size_t from = std::size_t(Given - Page->Length);
    given = std::min(room, Tail.size() - from);
    std::memcpy(buffer, Tail.data() + from, given);
  }
  Given += given;
  return given;
}
