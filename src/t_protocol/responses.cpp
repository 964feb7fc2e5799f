/*
 * Builds the responses that the image schemes send back. The image makers share one helper and
 * differ in caching policy, and the RAW preview maker extends the no-cache answer with its own
 * headers. Byte vectors are moved through to the body, not copied.
 */
#include "t_protocol/responses.hpp"

#include <string>

#include "t_cache_storage/image_sniff.hpp"

namespace vyx::protocol {

using framework::SchemeResponse;

namespace {

void add_cors(SchemeResponse& r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Allow-Methods", "GET, OPTIONS");
  r.headers.emplace_back("Access-Control-Allow-Headers", "*");
}

SchemeResponse image(std::vector<std::uint8_t> bytes, std::string_view cache_control) {
  SchemeResponse r;
  r.status = 200;
  // The type must be sniffed before the bytes move into the body below.
  r.headers.emplace_back("Content-Type", std::string(cache::sniff_image_mime(bytes)));
  r.headers.emplace_back("Cache-Control", std::string(cache_control));
  add_cors(r);
  r.body = std::move(bytes);
  return r;
}

}  // namespace

SchemeResponse make_error_response(int status, std::string_view message) {
  SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  add_cors(r);
  // The text is copied, so the view need only live for this call.
  r.body.assign(message.begin(), message.end());
  return r;
}

SchemeResponse make_image_response(std::vector<std::uint8_t> bytes) {
  // 31536000 seconds is 365 days, during which a browser may reuse the image without asking again.
  return image(std::move(bytes), "max-age=31536000, immutable");
}

SchemeResponse make_no_cache_image_response(std::vector<std::uint8_t> bytes) {
  // With no-cache a stored copy may be kept but must be revalidated before each reuse.
  return image(std::move(bytes), "no-cache");
}

SchemeResponse make_raw_preview_response(std::vector<std::uint8_t> bytes, std::string_view source,
                                         bool embedded_unavailable, std::string_view pair_label) {
  SchemeResponse r = make_no_cache_image_response(std::move(bytes));
  r.headers.emplace_back("X-Raw-Source", std::string(source));
  r.headers.emplace_back("X-Raw-Embedded-Unavailable", embedded_unavailable ? "true" : "false");
  r.headers.emplace_back("X-Raw-Pair", std::string(pair_label));
  // Script on another origin can read these custom headers only when they are listed here, so a
  // new X-Raw header must be added to the list too.
  r.headers.emplace_back("Access-Control-Expose-Headers", "X-Raw-Source, X-Raw-Embedded-Unavailable, X-Raw-Pair");
  return r;
}

}  // namespace vyx::protocol
