// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/Responses.h"

#include "exporter/http/PageInflater.h"

#include <optional>

namespace {

// What the library asks of the inflater at a time: a few of the socket's own buffers.
constexpr std::size_t kInflatedBlock = 64 * 1024;

constexpr const char* kRealm = "velmora-exporter";

}  // namespace

// The response is destroyed right after queuing; the library keeps its own reference while the
// response is queued, so this releases only the caller's. A 401 goes through the basic-auth call,
// which adds the login challenge with kRealm.
MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* contentType,
                const char* allowed) {
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  // Only a 405 gets an Allow header. `allowed` defaults to GET and HEAD.
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allowed);
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE || status == MHD_HTTP_TOO_MANY_REQUESTS)
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
  const MHD_Result queued = status == MHD_HTTP_UNAUTHORIZED
                                ? MHD_queue_basic_auth_fail_response(connection, kRealm, response)
                                : MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Response* FixedText(std::string_view text) {
  // With PERSISTENT the library neither copies nor frees the bytes, so `text` must outlive every
  // response made from it. The const_cast only fits the library's signature.
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
}

MHD_Response* OwnedText(std::string text) {
  // The string is moved to the heap so its buffer stays put until the library calls the free
  // callback. If the response cannot be made, that callback never runs, hence the delete below.
  auto* holder = new std::string(std::move(text));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      holder->size(), holder->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, holder);
  if (!response) delete holder;
  return response;
}

MHD_Response* GzipText(std::shared_ptr<const TGzipStart> page, std::string_view tail) {
  // GzipFinish yields the bytes that end the member after the page's deflated stream: the scrape's
  // tail and the closing data. None means zlib failed.
  std::optional<std::string> rest = GzipFinish(*page, tail);
  if (!rest) return nullptr;
  struct THeld {
    std::shared_ptr<const TGzipStart> Page;
    std::string Rest;
  };
  // THeld keeps the page's shared_ptr for as long as the response lives. This is how the last
  // response sending a page lets it go.
  auto* held = new THeld{std::move(page), std::move(*rest)};
  const std::string_view header = GzipHeader();
  // The library sends these three pieces back to back: the gzip header, the page's deflated bytes
  // as stored, and this scrape's rest. Each points into `held`, which the free callback deletes.
  const MHD_IoVec parts[] = {{header.data(), header.size()},
                             {held->Page->Deflated.data(), held->Page->Deflated.size()},
                             {held->Rest.data(), held->Rest.size()}};
  MHD_Response* response = MHD_create_response_from_iovec(
      parts, 3, [](void* cls) { delete static_cast<THeld*>(cls); }, held);
  if (!response) delete held;
  return response;
}

MHD_Response* InflatedText(std::shared_ptr<const TGzipStart> page, std::string tail) {
  auto* reader = new TPageInflater(std::move(page), std::move(tail));
  const std::uint64_t size = reader->Size();
  // The total size is known before anything is inflated, so the library can announce the length.
  // It then pulls up to kInflatedBlock bytes at a time at increasing offsets.
  MHD_Response* response = MHD_create_response_from_callback(
      size, kInflatedBlock,
      [](void* cls, std::uint64_t at, char* buffer, std::size_t room) -> ssize_t {
        const std::optional<std::size_t> given = static_cast<TPageInflater*>(cls)->Read(at, buffer, room);
        if (!given) return MHD_CONTENT_READER_END_WITH_ERROR;
        // Read returns no value on failure, which aborts the answer. A read of 0 bytes marks the
        // end of the stream.
        return *given ? ssize_t(*given) : MHD_CONTENT_READER_END_OF_STREAM;
      },
      reader, [](void* cls) { delete static_cast<TPageInflater*>(cls); });
  if (!response) delete reader;
  return response;
}
