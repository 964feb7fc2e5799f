/*
 * Answers one HTTP request per loopback connection with a file or an empty status reply. start()
 * binds the socket and gives one shared state to the accept loop, which hands each accepted
 * descriptor to a pool task. The task reads the head, judges prefix, origin, method and path in
 * that order, opens the file and streams it. A mutex-guarded cell keeps the process-wide server,
 * and page URLs are built from its base URL.
 */
#include "t_http/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "framework/asset_scope.hpp"
#include "framework/scheme.hpp"
#include "platform/fd.hpp"
#include "platform/sys_error.hpp"
#include "t_http/http_rules.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::http {

namespace fs = std::filesystem;

// Held by the accept loop and by every connection task, so it outlives the MediaServer object.
// After start() has filled it in, only `stopped` changes, which is why options and prefix are read
// without a lock.
struct MediaServer::Shared {
  MediaServerOptions options;
  std::string prefix;
  // stop() only shuts this socket down. The descriptor stays owned here until the last holder is
  // gone, so its number cannot be reused while the accept loop may still call accept on it.
  platform::UniqueFd listener;
  std::atomic<bool> stopped{false};
};

namespace {

constexpr std::size_t kReadPiece = 2048;
// Tested before each read, not after: a buffer of 16383 bytes may still grow by one piece, to
// 18431, and is accepted if the empty line is in it.
constexpr std::size_t kHeadLimit = 16384;
constexpr std::size_t kBodyPiece = 131072;

// Every write goes through send() with MSG_NOSIGNAL: a client that hangs up must end its own
// connection, never the process (SIGPIPE).
bool write_all(int fd, std::string_view bytes) {
  // send() may take only part of the bytes, so the view is cut by what went out and the rest is
  // tried again.
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The write's result is dropped because each caller ends the connection next. These replies carry
// neither Vary nor any Access-Control header.
void send_empty(int fd, std::string_view status) { write_all(fd, response_head(status, {{"Content-Length", "0"}})); }

// The request head, or none (time-out, end of stream, error, oversize, not UTF-8): then the
// connection is closed without a byte.
std::optional<std::string> read_head(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string buf;
  char piece[kReadPiece];
  while (buf.find("\r\n\r\n") == std::string::npos) {
    if (buf.size() >= kHeadLimit) return std::nullopt;
    // The deadline covers the whole head, so bytes that trickle in do not extend it. Less than a
    // full millisecond rounds down to 0 and counts as expired; the test must precede poll(), for
    // which a negative time-out means waiting for ever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf.append(piece, static_cast<std::size_t>(n));
  }
  // Covers everything received, including bytes that arrived behind the empty line.
  if (!utils::is_valid_utf8(buf)) return std::nullopt;
  return buf;
}

// Compares whole components: "/a/../b" is refused, "/a..b" is not. It must be given the decoded
// path, since an encoded ".." would not match.
bool has_parent_component(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

struct Opened {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
  std::string path;
};

// The file checks on the blocking side: absolute, inside the scope, a regular local file. The
// file is opened by its canonical path without following a link, and the descriptor must still
// name that path, so a link swapped in after the scope test cannot lead out of it.
std::variant<Opened, std::string_view> serve_file(const MediaServer::Shared& s, const std::string& path) {
  if (path.empty() || path.front() != '/') return "403 Forbidden";
  // A path that cannot be resolved is judged as written, so a missing file gets 404 inside the
  // scope and 403 outside it.
  std::string canonical = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    canonical = real;
    std::free(real);
  }
  // Asked anew for each request; the shared pointer keeps this scope alive through the test even
  // if another one takes its place meanwhile.
  auto scope = s.options.scope ? s.options.scope() : nullptr;
  if (!scope || !scope->is_allowed(canonical)) return "403 Forbidden";
  // O_NOFOLLOW refuses a link only in the last component, with ELOOP. A directory swapped for a
  // link is caught by the comparison of the descriptor's own path below.
  platform::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? "403 Forbidden" : "404 Not Found";
  char linked[PATH_MAX];
  std::string self = fmt::format("/proc/self/fd/{}", fd.get());
  // readlink() writes no terminating NUL, so the view is built from the returned length. For a
  // file unlinked after the open, Linux appends " (deleted)" to the name, which then no longer
  // matches.
  ssize_t n = ::readlink(self.c_str(), linked, sizeof linked - 1);
  if (n < 0 || std::string_view(linked, static_cast<std::size_t>(n)) != canonical) return "403 Forbidden";
  struct stat st {};
  // Type and size are taken from the open descriptor, so they describe the very file that will be
  // sent.
  if (::fstat(fd.get(), &st) != 0) return "404 Not Found";
  if (!S_ISREG(st.st_mode)) return "403 Forbidden";
  if (utils::is_cloud_only_path(canonical)) return "403 Forbidden";
  return Opened{std::move(fd), static_cast<std::uint64_t>(st.st_size), canonical};
}

// Streams with pread at an explicit offset, leaving the file position alone. A length of 300000
// goes out as 131072, 131072 and 37856 bytes; a shorter body than one piece gets a buffer of just
// its own length.
bool send_body(int sock, int file, std::uint64_t start, std::uint64_t length) {
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBodyPiece)));
  off_t offset = static_cast<off_t>(start);
  while (length > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
    ssize_t got = ::pread(file, buf.data(), piece, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank: the connection ends short
    if (!write_all(sock, std::string_view(buf.data(), static_cast<std::size_t>(got)))) return false;
    offset += got;
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Owns the socket, so every return closes the connection, after at most one response.
void handle_http_connection(const MediaServer::Shared& s, platform::UniqueFd sock) {
  const auto deadline = std::chrono::steady_clock::now() + s.options.head_deadline;
  auto head = read_head(sock.get(), deadline);
  if (!head) return;
  const RequestHead request = parse_request_head(*head);
  const std::string& method = request.method;
  const std::string& path = request.path;
  // Comes before the origin callbacks, so they see only requests that know the prefix.
  if (!path.starts_with(s.prefix)) return send_empty(sock.get(), "404 Not Found");

  Headers headers{{"Vary", "Origin"}};
  if (s.options.seen_origin) s.options.seen_origin(request.origin.value_or(std::string()));
  if (const auto& origin = request.origin) {
    std::string own = s.options.own_origin ? s.options.own_origin() : std::string();
    // A request without Origin passes and gets no Allow-Origin header. With an empty own origin,
    // "null" is the only named one that passes.
    if (*origin != "null" && (own.empty() || *origin != own)) return send_empty(sock.get(), "403 Forbidden");
    headers.emplace_back("Access-Control-Allow-Origin", *origin);
  }
  // A preflight is answered before the path is looked at, so it gets 204 even for a file that does
  // not exist.
  if (method == "OPTIONS") {
    headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    headers.emplace_back("Access-Control-Allow-Headers", "Range");
    headers.emplace_back("Content-Length", "0");
    write_all(sock.get(), response_head("204 No Content", headers));
    return;
  }
  if (method != "GET" && method != "HEAD") return send_empty(sock.get(), "405 Method Not Allowed");
  // The remainder begins with an encoded slash: "%2Fhome%2Fa" becomes the absolute path "/home/a".
  // All later checks use this decoded form, and it is decoded only once.
  std::string decoded = framework::percent_decode(path.substr(s.prefix.size()));
  // A decoded NUL would cut the path short at the system call: refused like invalid UTF-8.
  if (!utils::is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos)
    return send_empty(sock.get(), "400 Bad Request");
  if (has_parent_component(decoded)) return send_empty(sock.get(), "403 Forbidden");

  // If serve_file throws, the assignment never happens and this preset status is what the client
  // gets.
  std::variant<Opened, std::string_view> served = std::string_view("500 Internal Server Error");
  try {
    served = serve_file(s, decoded);
  } catch (...) {
  }
  if (auto* status = std::get_if<std::string_view>(&served)) return send_empty(sock.get(), *status);
  Opened& file = std::get<Opened>(served);

  headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("Cache-Control", "no-store");
  std::string_view status = "200 OK";
  std::uint64_t start = 0, length = file.size;
  if (const auto& range = request.range) {
    auto r = parse_range(*range, file.size);
    if (!r) {
      headers.emplace_back("Content-Range", fmt::format("bytes */{}", file.size));
      headers.emplace_back("Content-Length", "0");
      write_all(sock.get(), response_head("416 Range Not Satisfiable", headers));
      return;
    }
    // The end is inclusive, hence the + 1 below: bytes 200 to 499 of a 1000-byte file give "bytes
    // 200-499/1000" and a length of 300.
    headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r->start, r->end, file.size));
    status = "206 Partial Content";
    start = r->start;
    length = r->end - r->start + 1;
  }
  // Read from offset 0 even when the range starts later, so every part of a file is judged by the
  // same leading bytes. An empty file leaves the vector empty.
  std::vector<std::uint8_t> lead(8192);
  ssize_t got = ::pread(file.fd.get(), lead.data(), lead.size(), 0);
  if (got < 0) return;
  lead.resize(static_cast<std::size_t>(got));
  headers.emplace_back("Content-Type", content_type_for(file.path, lead));
  headers.emplace_back("Content-Length", std::to_string(length));
  if (!write_all(sock.get(), response_head(status, headers))) return;
  // HEAD gets the same headers as GET, including the length of the body it is not sent.
  if (method == "GET" && length > 0) send_body(sock.get(), file.fd.get(), start, length);
}

// Failures of a single pending connection or a passing shortage; any other error ends the accept
// loop.
bool transient_accept_error(int e) {
  return e == ECONNABORTED || e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EPROTO || e == EINTR;
}

// Blocks in accept4 until a client comes or stop() shuts the listener down, which makes the call
// fail and the loop return.
void run_media_server_accept_loop(std::shared_ptr<MediaServer::Shared> s) {
  while (!s->stopped) {
    int c = ::accept4(s->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (s->stopped) return;
      // Running out of descriptors under many range requests must not end media serving for
      // the life of the process: wait a little and accept again.
      if (transient_accept_error(errno)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    // The task owns the descriptor from here on, so a slow client holds up its own task and not
    // the loop. The lambda is mutable because it moves the descriptor out.
    rt::shared().spawn_blocking_detached("media_connection", [s, fd = platform::UniqueFd(c)]() mutable {
      handle_http_connection(*s, std::move(fd));
    });
  }
}

// Guards server_cell(); whoever touches the cell must hold it.
std::mutex cell_mutex;
std::shared_ptr<MediaServer>& server_cell() {
  static std::shared_ptr<MediaServer> cell;
  return cell;
}

}  // namespace

Result<std::shared_ptr<MediaServer>> MediaServer::start(MediaServerOptions options) {
  auto s = std::make_shared<Shared>();
  s->options = std::move(options);
  s->listener = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s->listener) return fail(platform::last_sys_error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname() below reads back which it was, so it has
  // to follow bind().
  addr.sin_port = 0;
  if (::bind(s->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listener.get(), 128) != 0)
    return fail(platform::last_sys_error());
  socklen_t len = sizeof addr;
  if (::getsockname(s->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(platform::last_sys_error());
  s->prefix = fmt::format("/media/{}/", utils::new_uuid_v4());
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<MediaServer> server(new MediaServer());
  server->shared_ = s;
  server->prefix_ = s->prefix;
  server->port_ = ntohs(addr.sin_port);
  server->base_url_ = fmt::format("http://127.0.0.1:{}{}", server->port_, s->prefix);
  // Captures the shared state and not the server: a reference to the server would keep it alive
  // and its destructor would never stop the loop.
  rt::shared().spawn_blocking_detached("media_accept", [s] { run_media_server_accept_loop(s); });
  return server;
}

MediaServer::~MediaServer() { stop(); }

void MediaServer::stop() {
  // The exchange lets only the first call through. The flag is set before the shutdown, so the
  // loop finds it set when its accept fails.
  if (!shared_ || shared_->stopped.exchange(true)) return;
  ::shutdown(shared_->listener.get(), SHUT_RDWR);
}

// The lock is held across start(), so two callers cannot both start a server. A later call returns
// ok and drops its options; after a failure the cell stays empty and another call can try again.
Status start_media_server(MediaServerOptions options) {
  std::lock_guard lock(cell_mutex);
  if (server_cell()) return ok();  // set once
  VYX_TRY(auto server, MediaServer::start(std::move(options)));
  server_cell() = std::move(server);
  return ok();
}

Result<std::string> original_media_base_url() {
  std::lock_guard lock(cell_mutex);
  if (!server_cell()) return fail(std::string(kMediaServerNotInitialized));
  // The text is copied into the result while the lock is still held.
  return server_cell()->base_url();
}

// Slashes are encoded too, so the path becomes one segment after the prefix: "/a b" gives
// "%2Fa%20b". The unsigned loop variable keeps bytes from 0x80 up positive, so 0xC3 is written as
// "%C3".
std::string encode_media_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Fails with the "not initialized" text until start_media_server() has succeeded.
Result<std::string> make_media_server_url(std::string_view path) {
  VYX_TRY(std::string base, original_media_base_url());
  return base + encode_media_path(path);
}

}  // namespace vyx::http
