/*
 * Runs the media server on loopback over temporary folders and checks the bytes it sends back,
 * besides one table test of range parsing and path encoding. The fixture allows one folder, writes
 * a 1000-byte file there and starts a server with a 300 ms head deadline, so stalled requests end
 * quickly. Simple tests go through the fixture's own socket helpers; tests that need timing, slow
 * sending or reset detection use the shared client. The descriptor-limit test starts this same
 * binary again as a child process, reads its port from a pipe and ends it by closing the child's
 * standard input.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include "http_client.hpp"

#include "framework/asset_scope.hpp"
#include "t_http/http_rules.hpp"
#include "t_http/media_server.hpp"
#include "testkit.hpp"

namespace vyx::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The iterator's own descriptor is counted as well. That adds the same one to every call, so two
// counts can be compared directly.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The lambda holds a reference to the scope, so it outlives this function. A failed start records
// a test failure and returns null, so callers must check the pointer before using it.
std::shared_ptr<MediaServer> serve_folder(const fs::path& dir, std::chrono::milliseconds deadline) {
  auto scope = std::make_shared<framework::AssetScope>();
  EXPECT_TRUE(scope->allow_directory(dir));
  MediaServerOptions o;
  o.scope = [scope] { return std::shared_ptr<const framework::AssetScope>(scope); };
  o.own_origin = [] { return std::string("vyx://localhost"); };
  o.head_deadline = deadline;
  auto s = MediaServer::start(o);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? *s : nullptr;
}

// An end past the file is clamped and a suffix longer than the file means the whole file: with
// size 1000, 500-99999 gives 500 to 999 and -5000 gives 0 to 999. Of several ranges only the first
// is used. An empty file has no satisfiable range, not even 0-.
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
      // Must be fatal, because the next line dereferences the result.
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ((P{r->start, r->end}), *c.want) << c.value;
    }
  }
  // Slashes and dots are escaped too, so a whole file path travels as one URL segment; the ü
  // becomes its two UTF-8 bytes, C3 BC.
  EXPECT_EQ(encode_media_path("/a b/ü.mp4"), "%2Fa%20b%2F%C3%BC%2Emp4");
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allowed_ = dir_.path() / "videos";
    fs::create_directories(allowed_);
    file_ = allowed_ / "clip.bin";
    std::string content(1000, '\0');
    // The pattern repeats every 251 bytes, so a slice taken at a wrong offset differs from the
    // right one unless the error is a multiple of 251. Byte 900, for instance, holds 147.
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
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without a null check.
    ASSERT_TRUE(s) << s.error();
    server_ = *s;
  }
  // Sends one request and reads until the server closes or 5 s pass without data. Both a silent
  // close and a time-out can return an empty string, so a test that expects silence has to look at
  // the elapsed time as well.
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
  // The caller's extra text must be whole header lines, each with its own CRLF, since only the
  // blank line that ends the head is added after it.
  std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    return exchange(method + " " + server_->prefix() + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
  }
  std::string file_url() { return encode_media_path(file_.string()); }
  static std::string status(const std::string& r) { return r.substr(0, r.find("\r\n")); }
  // Needs a reply with a complete head; check the status first when that is in doubt.
  static std::string body(const std::string& r) { return r.substr(r.find("\r\n\r\n") + 4); }

  // Members are destroyed in reverse order, so the fixture lets go of the server before the folder
  // it serves is removed.
  testkit::TempDir dir_;
  fs::path allowed_, file_;
  std::shared_ptr<MediaServer> server_;
};

TEST_F(MediaServerTest, RangesOverARealSocket) {
  auto whole = get(file_url());
  EXPECT_EQ(status(whole), "HTTP/1.1 200 OK");
  EXPECT_EQ(body(whole).size(), 1000u);
  EXPECT_NE(whole.find("Content-Type: image/jpeg\r\n"), std::string::npos) << "sniffed from a .bin name";
  // The last 100 of 1000 bytes are 900 to 999. The whole reply is compared, so the order of the
  // header lines is fixed by this test too.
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
  // HEAD announces the length a GET would have, but sends no body.
  auto head = get(file_url(), "", "HEAD");
  EXPECT_EQ(status(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(body(head), "");
}

TEST_F(MediaServerTest, OriginsMethodsAndPaths) {
  // The path names no file, yet the preflight succeeds: OPTIONS is answered without looking the
  // file up.
  auto opts = get("anything", "", "OPTIONS");
  EXPECT_EQ(opts,
            "HTTP/1.1 204 No Content\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n"
            "Vary: Origin\r\nAccess-Control-Allow-Methods: GET, HEAD, OPTIONS\r\nAccess-Control-Allow-Headers: Range\r\n"
            "Content-Length: 0\r\n\r\n");
  // A wrong segment after /media/ gives a bare 404, without the Vary and other cross-origin lines
  // that replies under the right prefix carry.
  EXPECT_EQ(exchange("GET /media/other/x HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Length: 0\r\n\r\n");
  // A null origin and the program's own origin are accepted, the latter echoed back; a foreign
  // origin is refused even for a file that may be read.
  EXPECT_EQ(status(get(file_url(), "Origin: null\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(get(file_url(), "ORIGIN: vyx://localhost\r\n").find("Access-Control-Allow-Origin: vyx://localhost\r\n"),
            std::string::npos);
  EXPECT_EQ(status(get(file_url(), "Origin: https://example.com\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get(file_url(), "", "POST")), "HTTP/1.1 405 Method Not Allowed");
  // Unlike header names, methods are case-sensitive.
  EXPECT_EQ(status(get(file_url(), "", "get")), "HTTP/1.1 405 Method Not Allowed");
  // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so the decoded path is not valid
  // text. The next request decodes to a path with a NUL byte and is rejected in the same way.
  EXPECT_EQ(status(get("%C3%28")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status(get(encode_media_path(allowed_.string()) + "%00x")), "HTTP/1.1 400 Bad Request");
  // Refused although it leads back to the allowed clip.bin: a path with a parent step is not
  // normalised and then served.
  EXPECT_EQ(status(get(encode_media_path(allowed_.string() + "/../videos/clip.bin"))), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get(encode_media_path("relative/clip.bin"))), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status(get(encode_media_path("/etc/passwd"))), "HTTP/1.1 403 Forbidden");
  // The link lies inside the allowed folder but its target does not, so the decision must follow
  // the target.
  fs::create_symlink("/etc/passwd", allowed_ / "out");
  EXPECT_EQ(status(get(encode_media_path((allowed_ / "out").string()))), "HTTP/1.1 403 Forbidden");
  fs::create_directories(allowed_ / "sub");
  EXPECT_EQ(status(get(encode_media_path((allowed_ / "sub").string()))), "HTTP/1.1 403 Forbidden");
  // A missing file inside the allowed folder is a 404, whereas the paths outside it above get 403
  // whether or not they exist.
  EXPECT_EQ(status(get(encode_media_path((allowed_ / "none.mp4").string()))), "HTTP/1.1 404 Not Found");
  // The copy still begins with the JPEG bytes, yet is served as video: a known extension, in any
  // case, wins over sniffing, which decided the type of the .bin file.
  fs::copy_file(file_, allowed_ / "x.MOV");
  EXPECT_NE(get(encode_media_path((allowed_ / "x.MOV").string())).find("Content-Type: video/quicktime"), std::string::npos);
  // A request line without a version is served.
  EXPECT_EQ(status(exchange("GET " + server_->prefix() + file_url() + "\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(MediaServerTest, BadHeadsAreClosedWithoutAByte) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange("GET " + server_->prefix()), "") << "half a head, closed at the deadline";
  // Tells the server's close at 300 ms from the helper giving up after 5 s, which would also
  // return an empty string.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(exchange(std::string(16385, 'a')), "");
  // Raw bytes that are not UTF-8 get no answer at all, while the same kind of error in
  // percent-encoded form gets a 400.
  EXPECT_EQ(exchange("GET /media/\xff\xfe HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\n", true), "") << "end of stream";
  // The server still answers afterwards.
  EXPECT_EQ(status(get(file_url())), "HTTP/1.1 200 OK");
  std::regex base(R"(^http://127\.0\.0\.1:[0-9]+/media/[0-9a-f-]{36}/$)");
  EXPECT_TRUE(std::regex_match(server_->base_url(), base)) << server_->base_url();
}

// Thousands of connections with random and mutated heads, some sent slowly, some half-closed:
// each ends with one well-formed answer or a silent close, none stays open anywhere near the
// client's 5 s read time-out, every descriptor comes back, and the server still answers a range.
// The bound is 3 s, ten head deadlines: on two cores shared with the rest of the test run, 100
// client threads alone have kept one connection waiting 2.1 s for its turn to read its close,
// while a server that missed its deadline keeps the connection until the client gives up.
TEST_F(MediaServerTest, SurvivesABurstOfMalformedConnections) {
  // The server runs in this process, so its descriptors are in the count along with the clients'.
  const std::size_t before = open_descriptors();
  const std::string url = server_->prefix() + file_url();
  const std::vector<std::string> bases = {
      "GET " + url + " HTTP/1.1\r\nRange: bytes=10-20\r\n\r\n", "HEAD " + url + " HTTP/1.1\r\n\r\n",
      "OPTIONS " + url + " HTTP/1.1\r\nOrigin: null\r\n\r\n", "GET " + url + "?a=b\r\nORIGIN: x\r\n\r\n"};
  constexpr int kConnections = 5000, kClients = 100;
  std::atomic<int> next{0}, silent{0}, answered{0};
  std::mutex m;
  std::vector<std::string> problems;
  // Each client has a fixed seed, but which connection numbers it draws depends on scheduling. A
  // reported number therefore does not identify the same request in another run.
  auto client = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int i; (i = next++) < kConnections;) {
      std::string req = bases[rng() % bases.size()];
      switch (rng() % 4) {
        case 0:  // random bytes, up to 20 KiB
          req.assign(rng() % 20480, '\0');
          for (auto& c : req) c = static_cast<char>(rng());
          break;
        case 1:  // flipped bytes
          for (int k = 0; k < 4; ++k) req[rng() % req.size()] = static_cast<char>(rng());
          break;
        case 2:  // cut short
          // The new length is at least one byte short, so the final blank line is always broken
          // and the head never completes.
          req.resize(rng() % req.size());
          break;
        default:  // padded with a long header line
          req.insert(req.find("\r\n") + 2, "X: " + std::string(rng() % 18000, 'a') + "\r\n");
      }
      test::SendOptions o{.close_write = rng() % 3 != 0};
      if (rng() % 40 == 0) {  // slow: half now, the rest after a pause (maybe past the deadline)
        // Pauses run from 0 to 499 ms against a deadline of 300 ms, so some of these heads finish
        // in time and others do not.
        o.slow_at = req.size() / 2;
        o.pause = std::chrono::milliseconds(rng() % 500);
      }
      auto r = test::exchange(server_->port(), req, o);
      // Judged from the mutated request, since a changed byte may have turned a HEAD into
      // something else.
      auto problem = test::reply_problem(r, req.starts_with("HEAD "));
      if (r.took > 3000ms) problem += " open for " + std::to_string(r.took.count()) + " ms";
      (r.bytes.empty() ? silent : answered)++;
      if (!problem.empty()) {
        std::lock_guard lock(m);
        problems.push_back(problem + " for " + std::to_string(i));
      }
    }
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back(client, 1000u + c);
  for (auto& c : clients) c.join();
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
  // Both outcomes must occur, or the burst would have exercised only one of the two paths.
  EXPECT_GT(silent.load(), 0);
  EXPECT_GT(answered.load(), 0);
  // The server may close its side slightly after the client sees the end, so the count gets up to
  // 2 s to settle.
  for (int i = 0; i < 200 && open_descriptors() != before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(status(get(file_url(), "Range: bytes=0-0\r\n")), "HTTP/1.1 206 Partial Content");
}

// Half a head is closed at the injected deadline, not before and not much later.
TEST_F(MediaServerTest, HalfAHeadIsClosedAtTheDeadline) {
  // The blank line is missing and the client keeps its sending side open, so only the deadline can
  // end this connection.
  auto r = test::exchange(server_->port(), "GET " + server_->prefix() + file_url() + " HTTP/1.1\r\n");
  EXPECT_EQ(r.bytes, "");
  EXPECT_FALSE(r.reset);
  EXPECT_GE(r.took, 290ms);
  EXPECT_LT(r.took, 1300ms);
  // A client sending its head in two pieces within the deadline is served.
  auto slow = test::exchange(server_->port(), "GET " + server_->prefix() + file_url() + " HTTP/1.1\r\n\r\n",
                             {.slow_at = 10, .pause = 100ms});
  EXPECT_EQ(status(slow.bytes), "HTTP/1.1 200 OK");
}

// The real deadline of the program: run with the label "slow" (VYX_SLOW_TESTS=1).
TEST(MediaServerSlow, TheProgramsHeadDeadlineIsFiveSeconds) {
  if (!std::getenv("VYX_SLOW_TESTS")) GTEST_SKIP() << "slow: set VYX_SLOW_TESTS=1";
  testkit::TempDir dir;
  // Takes the default from the options themselves, so changing the program's deadline makes this
  // test fail.
  auto server = serve_folder(dir.path(), MediaServerOptions{}.head_deadline);
  ASSERT_TRUE(server);
  // The client waits longer than the deadline; with its default of 5 s it might give up at the
  // same moment as the server.
  auto r = test::exchange(server->port(), "GET " + server->prefix() + "x HTTP/1.1\r\n", {.read_timeout = 10s});
  EXPECT_EQ(r.bytes, "");
  EXPECT_GE(r.took, 4500ms);
  EXPECT_LE(r.took, 5500ms);
}

// The child half of the descriptor-limit test: a server in a process with only a few spare
// descriptors, serving until its standard input closes.
TEST(MediaServerChild, ServesWithFewDescriptors) {
  const char* dir = std::getenv("VYX_MEDIA_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "run by DescriptorExhaustionDoesNotEndServing";
  auto server = serve_folder(dir, 3000ms);
  ASSERT_TRUE(server);
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Set after the server has started, so that its own descriptors are already counted and only a
  // handful remain for connections.
  lim.rlim_cur = open_descriptors() + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  std::printf("\nSERVING %u %s\n", server->port(), server->prefix().c_str());
  // Standard output is a pipe here and so fully buffered; without the flush the parent would wait
  // for this line while the child waits for the parent.
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

// More connections than the process has descriptors: accept fails with EMFILE for a while, and
// once the clients leave the server accepts and serves again.
TEST(MediaServerLimits, DescriptorExhaustionDoesNotEndServing) {
  testkit::TempDir dir;
  testkit::write_file(dir.path() / "clip.mp4", std::string(1000, 'v'));
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made onto 0 and 1 do
  // not carry the flag. If the child inherited in[1], it would hold its own input open and never
  // see the end.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Both strings must stay alive and unchanged until the spawn, because argv and env point into
  // them.
  std::string filter = "--gtest_filter=MediaServerChild.*", env_dir = "VYX_MEDIA_CHILD_DIR=" + dir.path().string();
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(env_dir.data());
  env.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", &fa, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);

  std::string text;
  char buf[512];
  // The test framework prints its own lines first, and a read may end mid-line, so reading goes on
  // until the marker and its newline are both there.
  while (text.find("SERVING ") == std::string::npos || text.find('\n', text.find("SERVING ")) == std::string::npos) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << text;
    text.append(buf, static_cast<std::size_t>(n));
  }
  unsigned port = 0;
  char prefix[128] = {};
  ASSERT_EQ(std::sscanf(text.c_str() + text.find("SERVING "), "SERVING %u %127s", &port, prefix), 2);

  std::vector<int> idle;
  // Forty connections far exceed the child's few spare descriptors. Those it cannot accept wait in
  // the kernel's queue.
  for (int i = 0; i < 40; ++i) idle.push_back(test::connect_loopback(static_cast<std::uint16_t>(port)));
  // Well below the child's 3 s head deadline, so it cannot regain descriptors by timing the idle
  // clients out before they are closed here.
  std::this_thread::sleep_for(300ms);  // the child runs out of descriptors meanwhile
  for (int fd : idle) ::close(fd);
  auto r = test::exchange(static_cast<std::uint16_t>(port),
                          std::string("GET ") + prefix + encode_media_path((dir.path() / "clip.mp4").string()) +
                              " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n",
                          {.read_timeout = 10s});
  EXPECT_EQ(r.bytes.substr(0, r.bytes.find("\r\n")), "HTTP/1.1 206 Partial Content");
  EXPECT_TRUE(r.bytes.ends_with("vvvvvvvvvv"));
  ::close(in[1]);
  // Closing the input pipe ends the child's read loop. The output pipe stays open until the child
  // has exited, so its last lines still have a reader, and exit status 0 means its own checks
  // passed.
  int st = 0;
  ::waitpid(child, &st, 0);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;
}

}  // namespace
}  // namespace vyx::http
