#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "framework/asset_scope.hpp"
#include "t_http/http_rules.hpp"
#include "t_http/media_server.hpp"
#include "testkit.hpp"

namespace vyx::http {
namespace {

namespace fs = std::filesystem;

TEST(MediaRange, Table) {
  struct Case {
    std::string_view value;
    std::uint64_t size;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
  };
  using P = std::pair<std::uint64_t, std::uint64_t>;
  const Case cases[] = {{"bytes=0-", 1000, P{0, 999}},       {"bytes=-100", 1000, P{900, 999}},
                        {"bytes=-5000", 1000, P{0, 999}},    {"bytes=-0", 1000, std::nullopt},
                        {"bytes=1000-", 1000, std::nullopt}, {"bytes=600-500", 1000, std::nullopt},
                        {"items=0-1", 1000, std::nullopt},   {"bytes=500-99999", 1000, P{500, 999}},
                        {"bytes=0-10,20-30", 1000, P{0, 10}}, {"bytes=0-", 0, std::nullopt},
                        {"bytes=x-3", 1000, std::nullopt}};
  for (const auto& c : cases) {
    auto r = parse_range(c.value, c.size);
    if (!c.want) {
      EXPECT_FALSE(r) << c.value;
    } else {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ((P{r->start, r->end}), *c.want) << c.value;
    }
  }
  EXPECT_EQ(encode_media_path("/a b/ü.mp4"), "%2Fa%20b%2F%C3%BC%2Emp4");
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allowed_ = dir_.path() / "videos";
    fs::create_directories(allowed_);
    file_ = allowed_ / "clip.bin";
    std::string content(1000, '\0');
    for (int i = 0; i < 1000; ++i) content[i] = static_cast<char>(i % 251);
    content.replace(0, 3, "\xFF\xD8\xFF");  // sniffed as a JPEG
    testkit::write_file(file_, content);
    auto scope = std::make_shared<framework::AssetScope>();
    ASSERT_TRUE(scope->allow_directory(allowed_));
    MediaServerOptions o;
    o.scope = [scope] { return std::shared_ptr<const framework::AssetScope>(scope); };
    o.own_origin = [] { return std::string("vyx://localhost"); };
    o.head_deadline = std::chrono::milliseconds(300);
    auto s = MediaServer::start(o);
    ASSERT_TRUE(s) << s.error();
    server_ = *s;
  }
  std::string exchange(const std::string& request, bool close_write = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server_->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (close_write) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }
  std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    return exchange(method + " " + server_->prefix() + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
  }
  std::string file_url() { return encode_media_path(file_.string()); }
  static std::string status(const std::string& r) { return r.substr(0, r.find("\r\n")); }
  static std::string body(const std::string& r) { return r.substr(r.find("\r\n\r\n") + 4); }

  testkit::TempDir dir_;
  fs::path allowed_, file_;
  std::shared_ptr<MediaServer> server_;
};

TEST_F(MediaServerTest, RangesOverARealSocket) {
  auto whole = get(file_url());
  EXPECT_EQ(status(whole), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(whole).size(), 1000u);
  EXPECT_NE(whole.find("Content-Type: image/jpeg\r\n"), std::string::npos) << "sniffed from a .bin name";
  auto part = get(file_url(), "Range: bytes=-100\r\n");
  EXPECT_EQ(part,
            "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n"
            "Vary: Origin\r\nAccess-Control-Expose-Headers: Content-Range, Accept-Ranges\r\nAccept-Ranges: bytes\r\n"
            "Cache-Control: no-store\r\nContent-Range: bytes 900-999/1000\r\nContent-Type: image/jpeg\r\n"
            "Content-Length: 100\r\n\r\n" +
                testkit::read_file(file_).substr(900));
  auto bad = get(file_url(), "range: bytes=1000-\r\n");
  EXPECT_EQ(bad,
            "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n"
            "Vary: Origin\r\nAccess-Control-Expose-Headers: Content-Range, Accept-Ranges\r\nAccept-Ranges: bytes\r\n"
            "Cache-Control: no-store\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n\r\n");
  auto head = get(file_url(), "", "HEAD");
  EXPECT_EQ(status(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(body(head), "");
}

TEST_F(MediaServerTest, OriginsMethodsAndPaths) {
  auto opts = get("anything", "", "OPTIONS");
  EXPECT_EQ(opts,
            "HTTP/1.1 204 No Content\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n"
            "Vary: Origin\r\nAccess-Control-Allow-Methods: GET, HEAD, OPTIONS\r\nAccess-Control-Allow-Headers: Range\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(exchange("GET /media/other/x HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(status(get(file_url(), "Origin: null\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(get(file_url(), "ORIGIN: vyx://localhost\r\n").find("Access-Control-Allow-Origin: vyx://localhost\r\n"),
            std::string::npos);
  EXPECT_EQ(status(get(file_url(), "Origin: https://example.com\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get(file_url(), "", "POST")), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(status(get(file_url(), "", "get")), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(status(get("%C3%28")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status(get(encode_media_path(allowed_.string()) + "%00x")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status(get(encode_media_path(allowed_.string() + "/../videos/clip.bin"))), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get(encode_media_path("relative/clip.bin"))), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get(encode_media_path("/etc/passwd"))), "HTTP/1.1 403 Forbidden");
  fs::create_symlink("/etc/passwd", allowed_ / "out");
  EXPECT_EQ(status(get(encode_media_path((allowed_ / "out").string()))), "HTTP/1.1 403 Forbidden");
  fs::create_directories(allowed_ / "sub");
  EXPECT_EQ(status(get(encode_media_path((allowed_ / "sub").string()))), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get(encode_media_path((allowed_ / "none.mp4").string()))), "HTTP/1.1 404 Not Found");
  fs::copy_file(file_, allowed_ / "x.MOV");
  EXPECT_NE(get(encode_media_path((allowed_ / "x.MOV").string())).find("Content-Type: video/quicktime"), std::string::npos);
  // A request line without a version is served.
  EXPECT_EQ(status(exchange("GET " + server_->prefix() + file_url() + "\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(MediaServerTest, BadHeadsAreClosedWithoutAByte) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange("GET " + server_->prefix()), "") << "half a head, closed at the deadline";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(exchange(std::string(16385, 'a')), "");
  EXPECT_EQ(exchange("GET /media/\xff\xfe HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\n", true), "") << "end of stream";
  // The server still answers afterwards.
  EXPECT_EQ(status(get(file_url())), "HTTP/1.1 200 OK");
  std::regex base(R"(^http://127\.0\.0\.1:[0-9]+/media/[0-9a-f-]{36}/$)");
  EXPECT_TRUE(std::regex_match(server_->base_url(), base)) << server_->base_url();
}

}  // namespace
}  // namespace vyx::http
