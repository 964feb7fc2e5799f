// The loopback test host from outside, as a browser or curl sees it: scheme answers (at once,
// later from another thread, HEAD without a body) and events and channel messages over the IPC
// socket, delivered with the payload's own text; the per-call timing log leaves the answers as
// they were.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/application.hpp"
#include "framework/bridge.hpp"
#include "framework/loopback/loopback_host.hpp"
#include "testkit.hpp"

namespace vyx::framework {
namespace {

using namespace std::chrono_literals;

// Given to the host as its token and sent back by request() and open_socket() as the session
// cookie, so both sides must use this one value.
constexpr const char* kToken = "loopback-test-token";

// One TCP connection to the host; closed at the end.
class Client {
 public:
  // A constructor cannot return a result, so a failed connect is kept in connected_ for the caller
  // to check. The five-second receive timeout makes a silent host end a read instead of hanging
  // the test.
  explicit Client(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a connection the host has already closed into a failed assertion; without
  // it SIGPIPE could end the whole test process.
  void send(const std::string& data) const { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }
  // Everything until the host closes the connection.
  std::string read_all() const {
    std::string out;
    char buf[4096];
    // Stops at 0 (closed) and also at -1 (error or timeout), so after a timeout the text is
    // whatever had arrived by then.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // Reads until `out` holds at least `size` bytes.
  bool read_at_least(std::string& out, std::size_t size) const {
    // One recv may bring more than was asked for. The surplus stays in `out`, and callers must
    // keep it for their next read. False means closed, failed or timed out, with the bytes read so
    // far still in `out`.
    char buf[4096];
    while (out.size() < size) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A masked client text frame (clients must mask).
std::string client_frame(const std::string& payload) {
  // Byte 0x81 marks a final text frame. A length below 126 fits in the second byte; a longer one
  // is written as 126 and two bytes, high byte first, so 300 becomes 0xfe 0x01 0x2c. The payload
  // must stay below 65536 bytes, the most two length bytes can hold.
  std::string f;
  f.push_back(static_cast<char>(0x81));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  }
  const char mask[4] = {0x0a, 0x1b, 0x2c, 0x3d};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

class LoopbackHostTest : public ::testing::Test {
 protected:
  // The scheme and command handlers are in place before the host starts serving. Port 0 lets the
  // system pick a free port, which is read back for the clients, and the host's loop then runs on
  // its own thread while the test acts as the browser.
  void SetUp() override {
    app_.schemes().add("thumb", [](const SchemeRequest& req, SchemeResponder responder) {
      // "/abc" is answered inside the handler; other paths are answered 50 ms after it has
      // returned. The responder is moved into the thread because it must outlive this call.
      if (req.path == "/abc") return responder.respond(SchemeResponse::text(400, "Invalid file id"));
      // Answered later from a task, as the thumbnail engine does.
      std::thread([responder = std::move(responder)]() mutable {
        std::this_thread::sleep_for(50ms);
        responder.respond(SchemeResponse::bytes("image/jpeg", {'j', 'p', 'g'}));
      }).detach();
    });
    app_.set_invoke_handler([](Invocation& inv) {
      // Returning false leaves the command unclaimed, which the page sees as a "not found" error.
      if (inv.command != "ordered") return false;
      // The channel message goes out before the reply, and the tests expect the frames in that
      // order. Its keys are deliberately not alphabetical here: parsing the text into
      // nlohmann::json and dumping it again would sort them and show up as a difference.
      inv.channel_text(5, R"({"total":3,"current":1,"albumName":"Trip"})");
      inv.reply.ok_null();
      return true;
    });
    auto host = make_loopback_host(app_, LoopbackOptions{.port = 0, .token = kToken, .control = {}});
    ASSERT_TRUE(host) << host.error();
    host_ = *host;
    port_ = loopback_port(*host_);
    // The thread holds its own shared pointer, so the host stays alive for as long as its loop
    // runs.
    loop_ = std::thread([host = host_] { run_loopback_host(*host); });
  }
  void TearDown() override {
    // The exit request must come before the join, or the join would wait for a loop nobody has
    // told to end. Both checks cover a SetUp that failed early, because TearDown still runs then.
    if (app_.host()) app_.host()->exit(0);
    if (loop_.joinable()) loop_.join();
  }

  // Uses a new connection for each request and returns head and body together. It relies on the
  // host closing the connection after its answer; otherwise read_all would return only at the
  // timeout.
  std::string request(const std::string& method, const std::string& target) {
    Client c(port_);
    EXPECT_TRUE(c.connected());
    c.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nCookie: vyx_session=" + kToken + "\r\n\r\n");
    return c.read_all();
  }

  // Opens the IPC socket of window `label`; the handshake answer is consumed.
  void open_socket(Client& c, const std::string& label) {
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_TRUE(c.connected());
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    c.send("GET /__vyx/ipc?label=" + label + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nCookie: vyx_session=" + kToken + "\r\nOrigin: " + origin +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) ASSERT_TRUE(c.read_at_least(head, head.size() + 1));
    ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
    // The last read may already contain the start of the first frame. Those bytes are kept for
    // next_frame, which would otherwise start in the middle of a frame.
    rest_ = head.substr(head.find("\r\n\r\n") + 4);
  }

  // The payload of the next server text frame (servers do not mask).
  std::string next_frame(Client& c) {
    // Works on the leftover bytes first and reads from the socket only when they are too few.
    // Returns "<closed>" when no complete frame can be had, so a comparison fails with a readable
    // text.
    std::string& b = rest_;
    if (!c.read_at_least(b, 2)) return "<closed>";
    std::size_t len = static_cast<std::uint8_t>(b[1]) & 0x7f, header = 2;
    if (len == 126) {
      if (!c.read_at_least(b, 4)) return "<closed>";
      // The two length bytes are high byte first: 0x01 0x2c gives 300, and the payload then starts
      // at offset 4.
      len = (static_cast<std::uint8_t>(b[2]) << 8) | static_cast<std::uint8_t>(b[3]);
      header = 4;
    }
    if (!c.read_at_least(b, header + len)) return "<closed>";
    std::string payload = b.substr(header, len);
    // Removes just this frame; a following one received in the same read stays for the next call.
    b.erase(0, header + len);
    return payload;
  }

  testkit::TempHome home_;
  // Members are built in the order declared, so the temporary home exists before the application
  // context is built and is removed after the application is gone.
  Application app_{build_app_context()};
  std::shared_ptr<LoopbackHost> host_;
  unsigned short port_ = 0;
  std::thread loop_;
  // Bytes received but not yet returned by next_frame. There is one buffer for the fixture, so a
  // test can read frames from only one socket at a time.
  std::string rest_;
};

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  // A marker instead of an empty string, so that a missing answer cannot pass the HEAD check,
  // which expects an empty body.
  return end == std::string::npos ? "<no head>" : response.substr(end + 4);
}

TEST_F(LoopbackHostTest, SchemeAnswersArriveWhetherGivenAtOnceOrLater) {
  std::string at_once = request("GET", "/thumb/abc");
  EXPECT_TRUE(at_once.starts_with("HTTP/1.1 400")) << at_once;
  EXPECT_EQ(body_of(at_once), "Invalid file id");

  std::string later = request("GET", "/thumb/7");
  EXPECT_TRUE(later.starts_with("HTTP/1.1 200")) << later;
  EXPECT_NE(later.find("Content-Length: 3\r\n"), std::string::npos) << later;
  EXPECT_EQ(body_of(later), "jpg");

  // HEAD: the same head, no body.
  for (const char* target : {"/thumb/abc", "/thumb/7"}) {
    std::string head = request("HEAD", target);
    EXPECT_TRUE(head.starts_with(std::string("HTTP/1.1 ") + (target == std::string("/thumb/7") ? "200" : "400")))
        << head;
    EXPECT_EQ(body_of(head), "") << target;
  }
}

TEST_F(LoopbackHostTest, EventsAndChannelMessagesKeepThePayloadText) {
  Client c(port_);
  ASSERT_NO_FATAL_FAILURE(open_socket(c, "main"));
  const std::string record = R"({"total":3,"current":1,"albumName":"Trip"})";
  app_.host()->emit_text("index_progress", record);
  EXPECT_EQ(next_frame(c), R"({"event":"index_progress","kind":"event","payload":)" + record + "}");
  // A free JSON value still arrives as before (its keys sorted).
  app_.host()->emit("plain", nlohmann::json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(next_frame(c), R"({"event":"plain","kind":"event","payload":{"a":2,"b":1}})");

  c.send(client_frame(R"({"id":1,"cmd":"ordered","args":{}})"));
  // The command's own message comes first, under channel id 5; the reply carries the call's id 1.
  EXPECT_EQ(next_frame(c), R"({"id":5,"kind":"channel","message":)" + record + "}");
  EXPECT_EQ(next_frame(c), R"({"kind":"reply","id":1,"ok":true,"value":null})");
}

TEST_F(LoopbackHostTest, TimedCallsAnswerAsBeforeWithOneLineEach) {
  Client c(port_);
  ASSERT_NO_FATAL_FAILURE(open_socket(c, "main"));
  ::setenv("VYX_CALL_TIMES", "1", 1);
  ::testing::internal::CaptureStderr();
  c.send(client_frame(R"({"id":1,"cmd":"ordered","args":{}})"));
  EXPECT_EQ(next_frame(c), R"({"id":5,"kind":"channel","message":{"total":3,"current":1,"albumName":"Trip"}})");
  EXPECT_EQ(next_frame(c), R"({"kind":"reply","id":1,"ok":true,"value":null})");
  c.send(client_frame(R"({"id":2,"cmd":"no_such_command","args":{}})"));
  EXPECT_EQ(next_frame(c), R"({"kind":"reply","id":2,"ok":false,"value":"Command no_such_command not found"})");
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VYX_CALL_TIMES");
  // Group 1 is the command and group 2 the outcome. The times only have to be numbers, since their
  // values depend on the machine.
  const std::regex line(R"(\[call\] (\S+) \+\d+ ms ran \d+ ms then \d+ ms to the page (ok|error)\n)");
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(lines.begin(), lines.end(), line); it != std::sregex_iterator(); ++it)
    seen.push_back((*it)[1].str() + " " + (*it)[2].str());
  // Comparing the whole list also fixes the count: one line for each call, the unclaimed command
  // included.
  EXPECT_EQ(seen, (std::vector<std::string>{"ordered ok", "no_such_command error"})) << lines;

  // Switched off, nothing is written.
  ::testing::internal::CaptureStderr();
  c.send(client_frame(R"({"id":3,"cmd":"ordered","args":{}})"));
  // Skips the channel message, which precedes the reply.
  next_frame(c);
  EXPECT_EQ(next_frame(c), R"({"kind":"reply","id":3,"ok":true,"value":null})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The WebKit host hands the same text to the page's bridge inside its delivery script.
TEST(WebKitDelivery, ScriptsCarryThePayloadText) {
  const std::string record = R"({"total":3,"current":1,"albumName":"Trip"})";
  // The event name becomes a quoted string while the payload is inserted as it stands, so its key
  // order survives.
  EXPECT_EQ(event_delivery_script_from_text("index_progress", record),
            "window.__VYX_IPC__&&window.__VYX_IPC__.__deliverEvent(\"index_progress\"," + record + ");");
  EXPECT_EQ(channel_delivery_script_from_text(5, record),
            "window.__VYX_IPC__&&window.__VYX_IPC__.__deliverChannel(5," + record + ");");
  EXPECT_EQ(event_delivery_script("e", nlohmann::json{{"b", 1}, {"a", 2}}),
            R"(window.__VYX_IPC__&&window.__VYX_IPC__.__deliverEvent("e",{"a":2,"b":1});)");
}

// Both hosts' reply texts: an answer, an error value, an empty answer (null on the page), and an
// answer long enough that its own buffer is moved or grown around it.
TEST(ReplyText, WrapsTheAnswerInTheHostsReply) {
  const std::string page = "[" + std::string(300000, '1') + "]";
  std::string reserved = page;
  reserved.reserve(page.size() * 2);
  // The head is an object left open, which reply_text completes: "{" with an empty value becomes
  // {"ok":true,"value":null}.
  const struct {
    std::string head;
    bool ok;
    std::string value, expected;
  } cases[] = {
      {"{", true, R"({"a":1})", R"({"ok":true,"value":{"a":1}})"},
      {"{", false, R"("Command x not found")", R"({"ok":false,"value":"Command x not found"})"},
      {"{", true, "", R"({"ok":true,"value":null})"},
      {R"({"kind":"reply","id":7,)", true, "null", R"({"kind":"reply","id":7,"ok":true,"value":null})"},
      {R"({"kind":"reply","id":12,)", false, "", R"({"kind":"reply","id":12,"ok":false,"value":null})"},
      {"{", true, page, R"({"ok":true,"value":)" + page + "}"},
      {"{", true, reserved, R"({"ok":true,"value":)" + page + "}"},
  };
  // Compared with == inside EXPECT_TRUE so that a failure prints 60 characters and not the whole
  // 300000-digit page.
  for (const auto& c : cases) EXPECT_TRUE(reply_text(c.head, c.ok, c.value) == c.expected) << c.expected.substr(0, 60);
}

}  // namespace
}  // namespace vyx::framework
