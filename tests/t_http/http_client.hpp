// A minimal loopback HTTP client for the media server's tests and fuzz target: one request per
// connection, the reply read until the server closes, and a check that a reply is either
// nothing (a silent close) or one well-formed answer of the server.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace vyx::http::test {

struct Reply {
  std::string bytes;
  bool reset = false;                 // the connection ended with an error (RST) rather than a close
  std::chrono::milliseconds took{0};  // from connect to the server's close
};

struct SendOptions {
  bool close_write = false;                   // half-close after sending
  std::size_t slow_at = std::string::npos;    // send this many bytes, wait, then the rest
  std::chrono::milliseconds pause{0};
  std::chrono::milliseconds read_timeout{5000};
};

inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server closed early (an oversize head): what it sent is still read
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until the peer closes or `timeout` passes without a byte.
inline void read_to_end(int fd, Reply& r, std::chrono::milliseconds timeout) {
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r.reset = true;
    if (n <= 0) return;
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

inline Reply exchange(std::uint16_t port, std::string_view request, const SendOptions& o = {}) {
  Reply r;
  auto start = std::chrono::steady_clock::now();
  int fd = connect_loopback(port);
  if (fd < 0) {
    r.reset = true;
    return r;
  }
  if (o.slow_at < request.size()) {
    send_all(fd, request.substr(0, o.slow_at));
    std::this_thread::sleep_for(o.pause);
    request.remove_prefix(o.slow_at);
  }
  send_all(fd, request);
  if (o.close_write) ::shutdown(fd, SHUT_WR);
  read_to_end(fd, r, o.read_timeout);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ::close(fd);
  return r;
}

// Empty when `reply` is nothing or one complete answer: a known status line, the four fixed
// lines, a Content-Length, and exactly that many body bytes (none for HEAD and the empty
// statuses). Otherwise what is wrong. A reset connection may have lost the end of its answer,
// so then only the beginning is judged.
inline std::string reply_problem(const Reply& r, bool head_request) {
  const std::string& s = r.bytes;
  if (s.empty()) return {};
  static constexpr std::string_view kStatuses[] = {
      "200 OK", "204 No Content", "206 Partial Content", "400 Bad Request", "403 Forbidden", "404 Not Found",
      "405 Method Not Allowed", "416 Range Not Satisfiable", "500 Internal Server Error"};
  bool known = false;
  for (auto st : kStatuses) known = known || s.starts_with("HTTP/1.1 " + std::string(st) + "\r\n");
  if (!known) return "unknown status line";
  if (!s.starts_with(s.substr(0, s.find("\r\n") + 2) +
                     "Connection: close\r\nReferrer-Policy: no-referrer\r\n"
                     "Content-Security-Policy: sandbox; default-src 'none'\r\nX-Content-Type-Options: nosniff\r\n"))
    return r.reset ? std::string() : "the fixed lines are missing";
  auto end = s.find("\r\n\r\n");
  if (end == std::string::npos) return r.reset ? std::string() : "no end of head";
  std::string_view head(s.data(), end + 2);
  auto at = head.find("\r\nContent-Length: ");
  if (at == std::string_view::npos) return "no Content-Length";
  std::uint64_t length = 0;
  auto digits = head.substr(at + 18);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (ec != std::errc() || *p != '\r') return "bad Content-Length";
  std::size_t body = s.size() - end - 4;
  bool empty_status = !s.starts_with("HTTP/1.1 200") && !s.starts_with("HTTP/1.1 206");
  if ((head_request || empty_status) && body != 0) return "a body where none belongs";
  if (!head_request && !empty_status && body != length && !(r.reset && body < length)) return "body length differs";
  if (s.starts_with("HTTP/1.1 206") && head.find("\r\nContent-Range: bytes ") == std::string_view::npos)
    return "206 without Content-Range";
  return {};
}

}  // namespace vyx::http::test
