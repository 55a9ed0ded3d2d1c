// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/MetricsText.h"
#include "exporter/http/PagePacker.h"

#include <microhttpd.h>

#include <memory>
#include <string>
#include <string_view>

// Queues the answer with its content type, and what its status asks for besides: the methods
// allowed (405), a pause before trying again (503, 429), the realm to log in to (401). Takes the
// answer over; MHD_NO when there is none.
MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* contentType);

// The HTTP library's answers made from the exporter's texts; none when the library cannot make one.

// A text that lives as long as the program.
MHD_Response* FixedText(std::string_view text);
// A text the answer keeps until it is sent.
MHD_Response* OwnedText(std::string text);
// The published page's parts followed by what this scrape adds, sent from where they are: a page
// of tens of MiB is neither joined nor copied for each scrape, and is let go with the last scrape
// sending it.
MHD_Response* PageText(std::shared_ptr<const TMetricsPage> page, std::string tail);
// The page gzip-compressed, with this scrape's tail: finished from the packed page where there is
// one; a small page is compressed here while none is; none when neither (the page then goes
// plain, which a client that accepts gzip takes as well) or when zlib fails.
MHD_Response* PackedText(TPagePacker& packer, const std::shared_ptr<const TMetricsPage>& page, std::string_view tail);
