// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/Responses.h"

#include "exporter/http/HttpGzip.h"

#include <optional>
#include <vector>

namespace {

// Larger pages are compressed only on the packer's thread: a scrape compressing tens of MiB itself
// would take half a second and as much memory again.
constexpr std::size_t kGzipHereAtMost = 1 << 20;

constexpr const char* kRealm = "velmora-exporter";
constexpr const char* kAllowed = "GET, HEAD";

}  // namespace

MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* contentType) {
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllowed);
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE || status == MHD_HTTP_TOO_MANY_REQUESTS)
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
  const MHD_Result queued = status == MHD_HTTP_UNAUTHORIZED
                                ? MHD_queue_basic_auth_fail_response(connection, kRealm, response)
                                : MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Response* FixedText(std::string_view text) {
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
}

MHD_Response* OwnedText(std::string text) {
  auto* holder = new std::string(std::move(text));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      holder->size(), holder->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, holder);
  if (!response) delete holder;
  return response;
}

MHD_Response* PageText(std::shared_ptr<const TMetricsPage> page, std::string tail) {
  struct THeld {
    std::shared_ptr<const TMetricsPage> Page;
    std::string Tail;
  };
  auto* held = new THeld{std::move(page), std::move(tail)};
  std::vector<MHD_IoVec> parts;
  parts.reserve(held->Page->size() + 1);
  for (const std::string& part : *held->Page)
    if (!part.empty()) parts.push_back({part.data(), part.size()});
  parts.push_back({held->Tail.data(), held->Tail.size()});
  MHD_Response* response = MHD_create_response_from_iovec(
      parts.data(), unsigned(parts.size()), [](void* cls) { delete static_cast<THeld*>(cls); }, held);
  if (!response) delete held;
  return response;
}

MHD_Response* PackedText(TPagePacker& packer, const std::shared_ptr<const TMetricsPage>& page, std::string_view tail) {
  const std::shared_ptr<const TGzipStart> start = packer.Packed(page);
  if (!start) {
    std::size_t size = 0;
    for (const std::string& part : *page) size += part.size();
    if (size > kGzipHereAtMost) return nullptr;
    std::vector<std::string_view> texts(page->begin(), page->end());
    texts.push_back(tail);
    std::optional<std::string> packed = GzipParts(texts);
    return packed ? OwnedText(std::move(*packed)) : nullptr;
  }
  std::optional<std::string> rest = GzipFinish(*start, tail);
  if (!rest) return nullptr;
  struct THeld {
    std::shared_ptr<const TGzipStart> Start;
    std::string Rest;
  };
  auto* held = new THeld{start, std::move(*rest)};
  const std::string_view header = GzipHeader();
  const MHD_IoVec parts[] = {{header.data(), header.size()},
                             {held->Start->Deflated.data(), held->Start->Deflated.size()},
                             {held->Rest.data(), held->Rest.size()}};
  MHD_Response* response = MHD_create_response_from_iovec(
      parts, 3, [](void* cls) { delete static_cast<THeld*>(cls); }, held);
  if (!response) delete held;
  return response;
}
