/*
 * Serves scripted replies over loopback TCP. An acceptor thread polls the listener and starts one
 * thread for each connection, which reads the request head, records its path, asks the route for a
 * reply and sends it. The route is called outside the lock, so it may run on several threads at
 * once. mutex_ guards the thread list, the recorded paths and the count of started bodies. The
 * loops poll for 20 ms at a time, so they notice stop_ soon after the destructor sets it.
 */
#include "paste_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vyx::testing_paste {
namespace {

// Waits up to `ms` for the socket to be readable; true when the peer sent data or left.
bool paste_server_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

bool paste_server_send(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop continues from the first unsent byte.
    // MSG_NOSIGNAL turns a client that has left into an error return; otherwise SIGPIPE could end
    // the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

ScriptedReply reply(std::string status, std::vector<std::string> headers, std::string body) {
  ScriptedReply r;
  r.head = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) r.head += h + "\r\n";
  // The blank line that ends the head is left out here, because serve adds it to every reply.
  r.head += fmt::format("Content-Length: {}\r\nConnection: close\r\n", body.size());
  r.body = std::move(body);
  return r;
}

PasteHttpServer::PasteHttpServer(Route route) : route_(std::move(route)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below reads back which one it gave.
  addr.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the port is known and every member the thread uses has been constructed.
  acceptor_ = std::thread([this] { accept_loop(); });
}

PasteHttpServer::~PasteHttpServer() {
  stop_ = true;
  // The acceptor must end first, since it is what adds to connections_. The list is then swapped
  // out and joined without the lock, because serve takes the same mutex and could not finish
  // otherwise.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  ::close(listener_);
}

std::string PasteHttpServer::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

std::vector<std::string> PasteHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool PasteHttpServer::wait_body_started(std::size_t n) {
  std::unique_lock lock(mutex_);
  // The count is a running total, so bodies that started before this call also satisfy it. The
  // result is false when the time runs out.
  return started_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return bodies_started_ >= n; });
}

void PasteHttpServer::accept_loop() {
  while (!stop_) {
    if (!paste_server_readable(listener_, 20)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void PasteHttpServer::serve(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
    if (!paste_server_readable(fd, 20)) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, std::size_t(n));
  }
  const auto first_space = request.find(' ');
  const auto second_space = request.find(' ', first_space + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position 4:
  // "/a". A query string stays part of the path.
  const std::string path = first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
  }
  ScriptedReply r = route_(path);
  bool alive = paste_server_send(fd, r.head + "\r\n");
  {
    std::lock_guard lock(mutex_);
    ++bodies_started_;
  }
  started_cv_.notify_all();
  const std::size_t piece = r.chunk_size ? r.chunk_size : std::max<std::size_t>(r.body.size(), 1);
  for (std::size_t at = 0; alive && at < r.body.size() && !stop_; at += piece) {
    if (r.chunk_delay.count()) std::this_thread::sleep_for(r.chunk_delay);
    // substr cuts the last piece short when less than a full piece is left.
    alive = paste_server_send(fd, std::string_view(r.body).substr(at, piece));
  }
  // A stalled server: nothing more until the client gives up (or the test ends).
  while (r.hold_open && alive && !stop_) {
    // Data that still arrives is read and dropped; a recv of 0 or less means the client has gone.
    if (paste_server_readable(fd, 20) && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace vyx::testing_paste
