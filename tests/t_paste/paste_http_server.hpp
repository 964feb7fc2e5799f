// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for the download tests: each
// request's path picks a scripted reply, which may trickle its body, stall after the head, or
// leave out Content-Length. One thread per connection; the destructor ends them all. While it
// lives, the client is told to use no proxy.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit.hpp"

namespace vyx::testing_paste {

struct ScriptedReply {
  std::string head;  // status line and header lines, each ending in "\r\n"; the blank line is added
  std::string body;
  std::size_t chunk_size = 0;                  // 0: the body in one piece
  std::chrono::milliseconds chunk_delay{0};    // pause before each piece
  bool hold_open = false;                      // after the body, send nothing more until the client leaves
};

// "HTTP/1.1 {status}\r\n" with the given header lines, Content-Length of the body and
// Connection: close.
ScriptedReply reply(std::string status, std::vector<std::string> headers, std::string body = {});

class PasteHttpServer {
 public:
  using Route = std::function<ScriptedReply(const std::string& path)>;
  explicit PasteHttpServer(Route route);
  ~PasteHttpServer();
  PasteHttpServer(const PasteHttpServer&) = delete;
  PasteHttpServer& operator=(const PasteHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Paths requested so far, in order.
  std::vector<std::string> requests() const;
  // Waits until `n` bodies have started to go out (or 10 s pass).
  bool wait_body_started(std::size_t n = 1);

 private:
  void accept_loop();
  void serve(int fd);

  // Downloads in a test go to this server only, never through a proxy of the environment.
  testkit::ScopedEnv no_proxy_{"no_proxy", "*"};
  testkit::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  Route route_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable started_cv_;
  std::size_t bodies_started_ = 0;
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
};

}  // namespace vyx::testing_paste
