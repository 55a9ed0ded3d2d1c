// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/MetricsText.h"
#include "exporter/http/HttpGzip.h"

#include <optional>

// The page as the server keeps it: gzip-compressed as it is rendered, part by part, so that a page
// of a /16 (tens of MiB of text, about 30 times less packed) never exists whole as text. Each part
// is a deflate stream of its own, ended on a byte boundary; one after the other they are the
// start of a gzip member that each scrape finishes with its own lines (GzipFinish), or inflates
// for a client that does not take gzip. Compressing once a round on the event loop costs about
// what rendering does.
std::optional<TGzipStart> RenderPacked(const TFleetView& fleet);
