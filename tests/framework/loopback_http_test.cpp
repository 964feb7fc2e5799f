/*
 * Checks the loopback server's wire parsing without a socket. Request heads go in as text and come
 * out as path, query, headers and cookies, or are refused. WebSocket frames are built with
 * encode_frame, masked by the test as a client would do, and fed to decode_frame whole, cut short,
 * unmasked or over the size limit.
 */
#include <gtest/gtest.h>

#include "framework/loopback/http.hpp"

namespace vyx::framework::loopback {
namespace {

TEST(LoopbackHttp, ParsesRequestHeads) {
  auto r = parse_request_head(
      "GET /__vyx/start?token=ab%20c&path=%2Fsettings HTTP/1.1\r\nHost: 127.0.0.1:5\r\n"
      "Cookie: a=1; vyx_session=tok\r\nOrigin:  http://127.0.0.1:5 \r\n\r\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, "/__vyx/start");
  EXPECT_EQ(r->query_param("token"), "ab c");
  EXPECT_EQ(r->query_param("path"), "/settings");
  EXPECT_EQ(r->header("host"), "127.0.0.1:5");
  // Header names match in any case, and the spaces around the value are dropped.
  EXPECT_EQ(r->header("ORIGIN"), "http://127.0.0.1:5");
  EXPECT_EQ(r->cookie("vyx_session"), "tok");
  // "vyx" is only the beginning of a cookie name that was sent; names must match in full.
  EXPECT_EQ(r->cookie("vyx"), "");
  // In order: no target, a full URL as target, another protocol, and a header line without a
  // colon.
  for (const char* bad : {"GET\r\n\r\n", "GET http://x/ HTTP/1.1\r\n\r\n", "GET / SPDY/3\r\n\r\n",
                          "GET / HTTP/1.1\r\nNoColon\r\n\r\n"})
    EXPECT_FALSE(parse_request_head(bad)) << bad;
}

TEST(LoopbackHttp, WebSocketHandshakeAndFrames) {
  // The example of RFC 6455.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  auto masked = [](std::string payload, std::uint8_t opcode = 1) {
    std::string f = encode_frame(opcode, payload);
    f[1] = static_cast<char>(f[1] | 0x80);
    // The mask belongs right after the header, which is 2 bytes long, or 4 with a two-byte length
    // (126) or 10 with an eight-byte one (127).
    std::size_t header = (static_cast<std::uint8_t>(f[1]) & 0x7f) == 126 ? 4 : (static_cast<std::uint8_t>(f[1]) & 0x7f) == 127 ? 10 : 2;
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string out = f.substr(0, header) + std::string(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return out;
  };
  // 125 is the last size with a one-byte length, 126 the first with two bytes, and 70000 needs
  // eight.
  for (std::size_t size : {0u, 5u, 125u, 126u, 70000u}) {
    std::string payload(size, 'x');
    std::string frame = masked(payload);
    std::size_t used = 0;
    // One byte short is not an error: the result holds no frame, meaning more input is needed.
    auto partial = decode_frame(std::string_view(frame).substr(0, frame.size() - 1), used);
    ASSERT_TRUE(partial);
    if (size > 0) {
      EXPECT_FALSE(partial->has_value()) << size;
    }
    auto whole = decode_frame(frame + "next", used);
    ASSERT_TRUE(whole && whole->has_value()) << size;
    EXPECT_EQ((*whole)->payload, payload);
    // `used` stops at the frame's end, leaving "next" for the following decode.
    EXPECT_EQ(used, frame.size());
  }
  std::size_t used = 0;
  EXPECT_FALSE(decode_frame(encode_frame(1, "unmasked"), used));  // clients must mask
  // The limit of 10 refuses a 100-byte payload although the frame itself is complete.
  EXPECT_FALSE(decode_frame(masked(std::string(100, 'y')), used, 10));
}

}  // namespace
}  // namespace vyx::framework::loopback
