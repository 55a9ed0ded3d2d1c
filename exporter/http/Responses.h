// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/http/HttpGzip.h"

#include <microhttpd.h>

#include <memory>
#include <string>
#include <string_view>

// Queues the answer with its content type, and what its status asks for besides: the methods
// allowed (405), a pause before trying again (503, 429), the realm to log in to (401). Takes the
// answer over; MHD_NO when there is none.
inline constexpr const char* kGetAllowed = "GET, HEAD";
MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* contentType,
                const char* allowed = kGetAllowed);

// The HTTP library's answers made from the exporter's texts; none when the library cannot make one.

// A text that lives as long as the program.
MHD_Response* FixedText(std::string_view text);
// A text the answer keeps until it is sent.
MHD_Response* OwnedText(std::string text);
// The published page (RenderPacked) followed by what this scrape adds, as one gzip member: the
// page is sent as it lies, finished with the scrape's own lines, and let go with the last scrape
// sending it. None when zlib fails.
MHD_Response* GzipText(std::shared_ptr<const TGzipStart> page, std::string_view tail);
// The same as plain text, inflated a piece at a time as the client takes it: no scrape holds the
// page's text whole. None when the library cannot make the answer.
MHD_Response* InflatedText(std::shared_ptr<const TGzipStart> page, std::string tail);
