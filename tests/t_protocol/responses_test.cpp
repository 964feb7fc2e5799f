/*
 * Checks the status, body and exact header list of the answers that the scheme handlers send.
 */
#include <gtest/gtest.h>

#include "t_protocol/responses.hpp"

namespace vyx::protocol {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The lists below are compared as a whole, so the order counts as well as the contents. These
// three follow the content and cache headers.
const Headers kCors = {{"Access-Control-Allow-Origin", "*"},
                       {"Access-Control-Allow-Methods", "GET, OPTIONS"},
                       {"Access-Control-Allow-Headers", "*"}};

// Takes the first list by value and appends to that copy, so kCors can be used again.
Headers with(Headers first, const Headers& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

TEST(SchemeResponses, HeadersInOrder) {
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
  auto error = make_error_response(404, "thumbnail not found");
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.headers, with({{"Content-Type", "text/plain"}}, kCors));
  EXPECT_EQ(std::string(error.body.begin(), error.body.end()), "thumbnail not found");
  // An error carries no caching header, and a missing header reads as an empty string.
  EXPECT_EQ(error.header("Cache-Control"), "");

  // The content type comes from the leading bytes: the PNG signature here and FF D8 FF below give
  // their types, while 1, 2 gives application/octet-stream.
  auto image = make_image_response(png);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.headers, with({{"Content-Type", "image/png"}, {"Cache-Control", "max-age=31536000, immutable"}}, kCors));
  EXPECT_EQ(image.body, png);

  auto no_cache = make_no_cache_image_response({0xFF, 0xD8, 0xFF});
  EXPECT_EQ(no_cache.headers, with({{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-cache"}}, kCors));

  auto raw = make_raw_preview_response({1, 2}, "rendered", true, "HEIC");
  EXPECT_EQ(raw.headers,
            with(with({{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-cache"}}, kCors),
                 {{"X-Raw-Source", "rendered"},
                  {"X-Raw-Embedded-Unavailable", "true"},
                  {"X-Raw-Pair", "HEIC"},
                  {"Access-Control-Expose-Headers", "X-Raw-Source, X-Raw-Embedded-Unavailable, X-Raw-Pair"}}));
}

}  // namespace
}  // namespace vyx::protocol
