/*
 * Runs an Application for pages in an ordinary browser, over one listener on the loopback
 * interface. make_loopback_host binds the port and attaches the host; run starts the application
 * inside the event loop and returns the exit code after exit. A Session handles each connection:
 * it checks the Host header and session cookie, then either answers one HTTP request and closes,
 * or becomes a WebSocket whose text messages turn into invocations. Replies, events and channel
 * messages are posted to the loop and written there. Windows exist only as labels, either
 * connected through a socket or still pending.
 */
#include "framework/loopback/loopback_host.hpp"

#include <boost/asio.hpp>

#include <deque>
#include <map>
#include <mutex>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "framework/bridge.hpp"
#include "framework/builtin_schemes.hpp"
#include "framework/call_timing.hpp"
#include "framework/loopback/http.hpp"
#include "framework/random_text.hpp"

namespace vyx::framework {

namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;
using namespace loopback;

namespace {

std::string random_token() { return random_hex(40); }

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not show where two values part. Empty values never match, which refuses a request with no token
// or cookie.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Must be owned by a shared_ptr, since the posted closures keep the host alive through
// shared_from_this.
class LoopbackHost final : public WebHost, public std::enable_shared_from_this<LoopbackHost> {
 public:
  class Session;

  LoopbackHost(Application& app, std::string token) : app_(app), token_(std::move(token)), acceptor_(io_) {}

  // Each step runs only if the one before it succeeded, so `ec` keeps the first error. This must
  // come before own_origin or start_url is used, because both contain the port.
  Status listen(unsigned short port) {
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(128, ec);
    if (ec) return fail(ec.message());
    // Read back from the socket because port 0 lets the system choose one.
    port_ = acceptor_.local_endpoint().port();
    return ok();
  }

  void accept();
  // Blocks until exit stops the loop. The application start is posted, so it runs once the loop
  // does; if it fails, exit(1) ends the loop and the 1 is returned here.
  int run() {
    asio::post(io_, [self = shared_from_this()] {
      if (auto started = self->app_.start(); !started) {
        diag::err("{}", started.error());
        self->exit(1);
      }
    });
    accept();
    io_.run();
    app_.exiting();
    shut_down();
    return exit_code_;
  }

  // --- WebHost ---
  void emit(std::string_view event, const json& payload, std::optional<std::string> target) override {
    emit_text(event, dump(payload), std::move(target));
  }
  void channel_send(std::string_view label, std::uint32_t id, const json& message) override {
    channel_send_text(label, id, dump(message));
  }
  // The envelope is written around the payload's own text, so a record keeps its key order.
  void emit_text(std::string_view event, std::string payload_json, std::optional<std::string> target) override {
    // The payload text is spliced in unparsed, so it must already be valid JSON.
    std::string text = R"({"event":)" + dump(json(std::string(event))) + R"(,"kind":"event","payload":)" +
                       payload_json + "}";
    post([self = shared_from_this(), text = std::move(text), target = std::move(target)] {
      self->broadcast(text, target);
    });
  }
  void channel_send_text(std::string_view label, std::uint32_t id, std::string message_json) override {
    std::string text = R"({"id":)" + std::to_string(id) + R"(,"kind":"channel","message":)" + message_json + "}";
    // The label is copied, since the closure runs after this call has returned and the view may be
    // gone by then.
    post([self = shared_from_this(), text = std::move(text), label = std::string(label)] {
      self->broadcast(text, label);
    });
  }
  std::string own_origin() const override { return "http://127.0.0.1:" + std::to_string(port_); }
  Status create_window(const WindowConfig& config) override;
  std::vector<std::string> window_labels() const override;
  Status close_window(std::string_view label) override;
  void with_native_window(std::string_view label, std::function<void(const NativeWindow&)> fn,
                          std::function<void()> gone) override;
  Result<json> window_call(std::string_view label, std::string_view op, const json& args) override;
  // The code is set on the loop just before the stop, so run sees it when it returns. Handlers
  // still queued at that moment run later, in shut_down.
  void exit(int code) override {
    post([self = shared_from_this(), code] {
      self->exit_code_ = code;
      self->io_.stop();
    });
  }

  // Queues the function and never runs it inside this call, so callers are not re-entered.
  void post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  const ControlHandler& control() const { return control_; }
  void set_control(ControlHandler c) { control_ = std::move(c); }
  Application& app() { return app_; }
  std::string start_url() const { return own_origin() + "/__vyx/start?token=" + token_; }

  void add_socket(const std::shared_ptr<Session>& s, const std::string& label);
  void track(const std::shared_ptr<Session>& s);
  // Pending accepts and reads hold the host alive: close everything and let the aborted
  // handlers run once, so the host and its sessions are freed when their last owner goes.
  void shut_down();
  void remove_socket(Session* s);
  void broadcast(const std::string& text, const std::optional<std::string>& label);
  // Built for each page, since the port is known only after listen. Each scheme becomes a first
  // path segment, so `thumb` is reached under `/thumb/`, which Session::handle maps back to the
  // scheme.
  std::string bridge_for_page() const {
    BridgeConfig c;
    c.transport = BridgeConfig::Transport::WebSocket;
    c.socket_url = "ws://127.0.0.1:" + std::to_string(port_) + "/__vyx/ipc";
    std::string base = own_origin();
    c.urls = {{"thumb", base + "/thumb/"}, {"preview", base + "/preview/"},
              {"asset", base + "/asset/"}, {"app", base + "/"}};
    return bridge_script(c);
  }

 private:
  static std::string dump(const json& j) { return vyx::json::dump_value_replacing(j); }

  Application& app_;
  std::string token_;
  ControlHandler control_;
  // Declared before acceptor_, which is constructed from it and must be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  int exit_code_ = 0;
  // The pointer is weak so that this list does not keep a finished connection alive. Several
  // sockets may carry the same label.
  struct Socket {
    std::weak_ptr<Session> session;
    std::string label;
  };
  std::vector<Socket> sockets_;
  std::vector<std::weak_ptr<Session>> sessions_;  // every connection, to close them at exit
  std::vector<std::string> pending_windows_;  // created, page not connected yet

 public:
  // Every window operation the interface asked for, by label, for the tests to read; and the
  // full-screen and maximized flags as last set, which the questions answer.
  json window_log() const {
    std::lock_guard lock(window_mutex_);
    return window_log_;
  }

 private:
  // Flattens the arguments into one entry: `set_fullscreen` on `main` with
  // {"label":"main","fullscreen":true} is logged as
  // {"label":"main","op":"set_fullscreen","fullscreen":true}.
  void record_window_op(std::string_view label, std::string_view op, const json& args) {
    std::lock_guard lock(window_mutex_);
    json entry = {{"label", std::string(label)}, {"op", std::string(op)}};
    if (args.is_object())
      for (const auto& [k, v] : args.items())
        if (k != "label") entry[k] = v;
    window_log_.push_back(std::move(entry));
    auto& flags = window_flags_[std::string(label)];
    if (op == "set_fullscreen") flags.fullscreen = args.value("fullscreen", false);
    if (op == "maximize") flags.maximized = true;
    if (op == "unmaximize") flags.maximized = false;
    // Comes last because `flags` refers into the erased entry. A later window with this label
    // starts with both flags false.
    if (op == "close" || op == "destroy") window_flags_.erase(std::string(label));
  }
  struct WindowFlags {
    bool fullscreen = false;
    bool maximized = false;
  };
  WindowFlags window_flags(std::string_view label) const {
    std::lock_guard lock(window_mutex_);
    // Uses find so that a question about an unknown label adds no entry.
    auto it = window_flags_.find(std::string(label));
    return it == window_flags_.end() ? WindowFlags{} : it->second;
  }
  // Guards window_log_ and window_flags_, which are read and changed directly in the calling
  // thread rather than through post.
  mutable std::mutex window_mutex_;
  json window_log_ = json::array();
  std::map<std::string, WindowFlags> window_flags_;
};

// One browser connection. The handlers of its pending reads and writes hold it alive, while the
// host keeps only weak pointers, so it is freed once nothing is pending. It starts as HTTP and
// stays so unless the request path is `/__vyx/ipc`.
class LoopbackHost::Session : public std::enable_shared_from_this<LoopbackHost::Session> {
 public:
  Session(std::shared_ptr<LoopbackHost> host, tcp::socket socket)
      : host_(std::move(host)), socket_(std::move(socket)) {}

  void start() { read_head(); }

  void send_text(const std::string& text) { write(encode_frame(1, text)); }
  // Closing makes pending reads and writes finish with an error, which releases their hold on the
  // session. Errors are ignored, so a second call does no harm.
  void close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  // Reads until the empty line arrives, which may take several rounds. A head still unfinished
  // after more than 64 KiB is answered with 400.
  void read_head() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      self->buffer_.append(self->chunk_.data(), n);
      auto end = self->buffer_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (self->buffer_.size() > 64 * 1024) return self->respond(SchemeResponse::text(400, "request head too large"));
        return self->read_head();
      }
      std::string head = self->buffer_.substr(0, end + 4);
      // Bytes behind the head stay in buffer_, where read_frames finds them if the client has
      // already sent frames.
      self->buffer_.erase(0, end + 4);
      self->handle(head);
    });
  }

  // The order of the checks matters: Host first, then the start route, which hands out the cookie
  // and so cannot require it, then the cookie for all other routes.
  void handle(const std::string& head) {
    auto parsed = parse_request_head(head);
    if (!parsed) return respond(SchemeResponse::text(400, parsed.error()));
    HttpRequest& req = *parsed;
    const std::string expected_host = "127.0.0.1:" + std::to_string(host_->port());
    // The Host check keeps pages of other names (DNS rebinding) away.
    if (req.header("Host") != expected_host) return respond(SchemeResponse::text(403, "wrong host"));

    if (req.path == "/__vyx/start") {
      if (!same_secret(req.query_param("token"), host_->token())) return respond(SchemeResponse::text(403, "bad token"));
      std::string next = req.query_param("path");
      // Only a path on this host is accepted as the next page. A browser reads `//name` as another
      // host, so that falls back to `/` too.
      if (next.empty() || next.front() != '/' || next.starts_with("//")) next = "/";
      SchemeResponse r;
      r.status = 302;
      // The cookie carries the token itself, so the redirected page and its later requests pass
      // the session check. HttpOnly keeps it from page scripts.
      r.set_header("Set-Cookie", "vyx_session=" + host_->token() + "; HttpOnly; SameSite=Strict; Path=/");
      r.set_header("Location", next);
      return respond(std::move(r));
    }
    if (!same_secret(req.cookie("vyx_session"), host_->token()))
      return respond(SchemeResponse::text(403, "no session"));

    if (req.path == "/__vyx/ipc") {
      // Browsers let a page of any origin open a WebSocket, so the origin has to be compared here.
      if (req.header("Origin") != host_->own_origin()) return respond(SchemeResponse::text(403, "foreign origin"));
      std::string key = req.header("Sec-WebSocket-Key");
      if (key.empty()) return respond(SchemeResponse::text(400, "not a WebSocket request"));
      label_ = req.query_param("label");
      if (label_.empty()) label_ = "main";
      origin_ = req.header("Origin");
      std::string resp = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + websocket_accept(key) + "\r\n\r\n";
      // Set before the socket is listed, because close_socket uses it to decide whether to take
      // the session off the host's list.
      websocket_ = true;
      // Queued before add_socket, so the handshake answer goes out ahead of any frame sent to the
      // new window.
      write(resp);
      host_->add_socket(shared_from_this(), label_);
      return read_frames();
    }
    if (req.method != "GET" && req.method != "HEAD") return respond(SchemeResponse::text(405, "method not allowed"));
    head_only_ = req.method == "HEAD";
    // Tested before the general control prefix, so the log can be read without a control handler.
    if (req.path == "/__vyx/ctl/window-log") {
      auto text = vyx::json::dump_value(host_->window_log());
      return respond(SchemeResponse::bytes("application/json", std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    if (req.path.starts_with("/__vyx/ctl/")) {
      if (!host_->control()) return respond(SchemeResponse::text(404, "no control route"));
      return respond(host_->control()(req));
    }

    // Application schemes under /<scheme>/..., the asset scheme, then the front end.
    std::string_view path(req.path);
    // Splits off the first segment: `/thumb/a/b.png` gives `thumb` and `/a/b.png`, while a bare
    // `/thumb` gives the path `/`.
    auto second = path.find('/', 1);
    std::string first = std::string(path.substr(1, second == std::string_view::npos ? std::string_view::npos : second - 1));
    if (first == "asset") {
      return respond(serve_asset_path(host_->app().asset_scope(), second == std::string_view::npos ? "" : path.substr(second)));
    }
    if (const SchemeHandler* handler = host_->app().schemes().find(first)) {
      SchemeRequest sreq;
      sreq.webview_label = req.header("X-Vyx-Label");
      sreq.method = req.method;
      sreq.uri = host_->own_origin() + req.target;
      sreq.path = second == std::string_view::npos ? "/" : std::string(path.substr(second));
      sreq.query = req.query;
      sreq.headers = req.headers;
      // Nothing else holds the session while the handler works (no read or write is pending),
      // so the responder keeps it alive until it answers. A page that went away meanwhile makes
      // the write fail, and the answer is dropped there.
      auto self = shared_from_this();
      (*handler)(sreq, SchemeResponder([self](SchemeResponse r) {
                   // The handler may answer later and from another thread, so the response is
                   // posted back to the loop before the socket is used.
                   auto host = self->host_;
                   host->post([self = std::move(self), r = std::move(r)]() mutable { self->respond(std::move(r)); });
                 }));
      return;
    }
    SchemeResponse r = serve_app_path(host_->app().context().assets, req.path);
    // Only a successful HTML page gets the bridge. The body grows here, which is fine because
    // respond computes the length afterwards.
    if (r.status == 200 && r.header("Content-Type").starts_with("text/html")) inject_bridge(r);
    respond(std::move(r));
  }

  // The bridge goes first into the page, before any of its own scripts.
  void inject_bridge(SchemeResponse& r) {
    std::string html(r.body.begin(), r.body.end());
    std::string tag = "<script>" + host_->bridge_for_page() + "</script>";
    // Looks for the plain tag, 6 characters long. If it is absent or has attributes, the script
    // goes to the very start of the document.
    auto head = html.find("<head>");
    if (head != std::string::npos) html.insert(head + 6, tag);
    else html.insert(0, tag);
    r.body.assign(html.begin(), html.end());
  }

  // Sends the one response and closes. `data` is shared with the completion handler because the
  // buffer must outlive the asynchronous write. For HEAD the length still counts the body that is
  // left out.
  void respond(SchemeResponse r) {
    std::string out = response_head(r.status, r.headers, r.body.size());
    if (!head_only_) out.append(r.body.begin(), r.body.end());  // HEAD: the head alone
    auto self = shared_from_this();
    auto data = std::make_shared<std::string>(std::move(out));
    asio::async_write(socket_, asio::buffer(*data), [self, data](boost::system::error_code, std::size_t) { self->close(); });
  }

  // Decodes all complete frames in the buffer before reading again, since one read may bring
  // several. A decoding error ends the connection.
  void read_frames() {
    for (;;) {
      std::size_t used = 0;
      auto frame = decode_frame(buffer_, used);
      if (!frame) return close_socket();
      if (!*frame) break;
      buffer_.erase(0, used);
      on_frame(std::move(**frame));
      // on_frame may have closed the connection; another read must not be started then.
      if (closed_) return;
    }
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_), [self](boost::system::error_code ec, std::size_t n) {
      if (ec) return self->close_socket();
      self->buffer_.append(self->chunk_.data(), n);
      self->read_frames();
    });
  }

  // Answers a ping with its own payload and joins text fragments: `Hel` without fin, then `lo` as
  // a final continuation, gives `Hello`. Binary and pong frames are ignored.
  void on_frame(WsFrame f) {
    if (f.opcode == 8) return close_socket();
    if (f.opcode == 9) return write(encode_frame(10, f.payload));
    if (f.opcode == 0 || f.opcode == 1) {
      message_ += f.payload;
      // decode_frame limits a single frame; this limits the sum of the fragments.
      if (message_.size() > 64 * 1024 * 1024) return close_socket();
      if (!f.fin) return;
      std::string text = std::move(message_);
      message_.clear();
      on_message(text);
    }
  }

  // Expects an object such as {"id":7,"cmd":"open","args":{"x":1}}. A message without an integer
  // id and a string cmd is dropped unanswered, while missing or null args leave the payload an
  // empty object.
  void on_message(const std::string& text) {
    json msg = vyx::json::parse_value_or_discarded(text);
    if (!msg.is_object() || !msg.value("id", json()).is_number_integer() || !msg.value("cmd", json()).is_string()) return;
    std::int64_t id = msg["id"];
    std::string command = msg["cmd"];
    // A slow command must not keep a closed connection alive, so the reply holds the session
    // weakly and is dropped if the page has gone.
    std::weak_ptr<Session> weak = shared_from_this();
    auto host = host_;
    InvokeRequest req;
    req.webview_label = label_;
    req.origin = origin_;
    req.command = command;
    if (msg.contains("args") && !msg["args"].is_null()) req.payload.value = msg["args"];
    // The id goes back with the answer so the page can match it to its call; answers may arrive in
    // another order than the calls. If a handler drops the Reply, its destructor sends an error
    // through this same function.
    req.reply = Reply(command, [weak, host, id, timing = CallTiming::start(command)](bool ok, std::string value) {
      if (timing) timing->answered(ok);
      std::string text = reply_text("{\"kind\":\"reply\",\"id\":" + std::to_string(id) + ",", ok, std::move(value));
      host->post([weak, text = std::move(text), timing] {
        if (timing) timing->delivered();
        if (auto s = weak.lock()) s->send_text(text);
      });
    });
    host_->app().invoke(std::move(req));
  }

  // Only a write into an empty outbox starts flush; otherwise the running chain picks the message
  // up. Asio allows one async_write at a time on a stream, and this also keeps messages in order.
  void write(std::string data) {
    outbox_.push_back(std::move(data));
    if (outbox_.size() == 1) flush();
  }
  void flush() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(outbox_.front()), [self](boost::system::error_code ec, std::size_t) {
      if (ec) return self->close_socket();
      // The front element is the buffer being written, so it is removed only after completion.
      // Appending to a deque leaves it in place meanwhile.
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) self->flush();
    });
  }

  // Runs its body once, though read errors, write errors and a close frame may all lead here.
  void close_socket() {
    if (closed_) return;
    closed_ = true;
    if (websocket_) host_->remove_socket(this);
    close();
  }

  std::shared_ptr<LoopbackHost> host_;
  tcp::socket socket_;
  std::array<char, 16384> chunk_{};
  std::string buffer_, message_;
  // The front is the message now being written; the rest wait.
  std::deque<std::string> outbox_;
  std::string label_, origin_;
  bool websocket_ = false;
  bool closed_ = false;
  bool head_only_ = false;
};

// Arms itself again after each connection. One failed accept does not end the listening; only
// closing the acceptor does, which then lets go of the host.
void LoopbackHost::accept() {
  acceptor_.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
    if (!ec) {
      auto session = std::make_shared<Session>(self, std::move(socket));
      self->track(session);
      session->start();
    }
    if (self->acceptor_.is_open()) self->accept();
  });
}

void LoopbackHost::track(const std::shared_ptr<Session>& s) {
  // Drops finished connections on each new one, so the list does not grow with the number of
  // requests served.
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
  sessions_.push_back(s);
}

void LoopbackHost::shut_down() {
  boost::system::error_code ec;
  // Closed first, so that the aborted accept is not armed again.
  acceptor_.close(ec);
  for (const auto& w : sessions_)
    if (auto s = w.lock()) s->close();
  sessions_.clear();
  // A stopped loop returns from run at once, so it needs restart before the remaining handlers can
  // run.
  io_.restart();
  io_.run();
}

void LoopbackHost::add_socket(const std::shared_ptr<Session>& s, const std::string& label) {
  bool known = false;
  // Looked up before the new entry is added, which would otherwise match itself. A second socket
  // for a live label does not report the window again, but a page that reconnects after its last
  // socket has gone does.
  for (const auto& k : sockets_)
    if (k.label == label && !k.session.expired()) known = true;
  std::erase(pending_windows_, label);
  sockets_.push_back({s, label});
  if (!known) app_.window_created(label);
}

// Takes out the given session and, on the same pass, entries whose session has expired.
void LoopbackHost::remove_socket(Session* s) {
  std::erase_if(sockets_, [s](const Socket& k) {
    auto p = k.session.lock();
    return !p || p.get() == s;
  });
}

// Without a label the text goes to all connected pages, otherwise to each socket with that label.
// send_text only starts or queues a write whose completion runs later, so sockets_ does not change
// during the loop.
void LoopbackHost::broadcast(const std::string& text, const std::optional<std::string>& label) {
  for (const auto& k : sockets_)
    if (!label || k.label == *label)
      if (auto s = k.session.lock()) s->send_text(text);
}

// Registers the label and asks a connected page to open the URL. With `settings.html?tab=2` and
// label `prefs` the page is told to open `/settings.html?tab=2&vyx_label=prefs`.
Status LoopbackHost::create_window(const WindowConfig& config) {
  for (const auto& l : window_labels())
    if (l == config.label) return failf("a window with the label `{}` already exists", config.label);
  std::string url = config.url;
  if (url.find("://") != std::string::npos) return failf("a window may only show the app's own pages: {}", url);
  if (url.empty() || url.front() != '/') url.insert(url.begin(), '/');
  if (url == "/index.html") url = "/";
  url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("vyx_label=") + percent_encode_path(config.label);
  // A pending label already counts as taken, so a second window with it is refused even before the
  // page connects.
  pending_windows_.push_back(config.label);
  // The manifest's main window is the page the test opens itself; other windows are opened
  // by a page that is already there.
  if (config.label != "main") {
    json msg = {{"kind", "open-window"}, {"url", url}, {"label", config.label}};
    post([self = shared_from_this(), text = dump(msg)] {
      for (const auto& k : self->sockets_)
        if (auto s = k.session.lock()) {
          s->send_text(text);
          // One page is enough; telling more would open the window several times.
          break;
        }
    });
  }
  return ok();
}

// Lists connected windows first, then pending ones, each label once even when several sockets
// share it.
std::vector<std::string> LoopbackHost::window_labels() const {
  std::vector<std::string> labels;
  auto add = [&](const std::string& l) {
    if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
  };
  for (const auto& k : sockets_)
    if (!k.session.expired()) add(k.label);
  for (const auto& l : pending_windows_) add(l);
  return labels;
}

// Returns before anything is decided. On the loop the application is asked first, and a true
// result from window_event keeps the window; otherwise its pages are told to close and a pending
// label is forgotten.
Status LoopbackHost::close_window(std::string_view label) {
  post([self = shared_from_this(), label = std::string(label)] {
    if (self->app_.window_event(label, WindowEventKind::CloseRequested)) return;
    self->broadcast(dump(json{{"kind", "close-window"}}), label);
    std::erase(self->pending_windows_, label);
  });
  return ok();
}

// A browser page has no toolkit window: its function runs on the host's loop with no handles.
void LoopbackHost::with_native_window(std::string_view label, std::function<void(const NativeWindow&)> fn,
                                      std::function<void()> gone) {
  // Runs exactly one of the two functions. The label is checked on the loop, at the time of the
  // call, and a pending window counts as present.
  post([self = shared_from_this(), label = std::string(label), fn = std::move(fn), gone = std::move(gone)] {
    auto labels = self->window_labels();
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return gone();
    fn(NativeWindow{});
  });
}

Result<json> LoopbackHost::window_call(std::string_view label, std::string_view op, const json& args) {
  // A browser page has no window of its own to move or resize: setters only go into the log,
  // full screen and maximized answer what was last set, and the other questions get the
  // answers of a plain, visible window.
  if (!op.starts_with("is_") && op != "inner_size" && op != "outer_size" && op != "inner_position" &&
      op != "outer_position" && op != "scale_factor" && op != "title")
    record_window_op(label, op, args);
  if (op == "is_fullscreen") return json(window_flags(label).fullscreen);
  if (op == "is_maximized") return json(window_flags(label).maximized);
  // Both take the same way, so `destroy` also raises CloseRequested and can be held back by the
  // application. The operation is already in the log by now.
  if (op == "close" || op == "destroy") {
    VYX_TRY_STATUS(close_window(label));
    return json(nullptr);
  }
  if (op == "is_visible" || op == "is_decorated" || op == "is_resizable" || op == "is_enabled" ||
      op == "is_closable" || op == "is_maximizable" || op == "is_minimizable" || op == "is_focused")
    return json(true);
  // The remaining questions, such as `is_minimized`, are answered with false.
  if (op.starts_with("is_")) return json(false);
  if (op == "inner_size" || op == "outer_size") return json{{"width", 1200}, {"height", 800}};
  if (op == "inner_position" || op == "outer_position") return json{{"x", 0}, {"y", 0}};
  if (op == "scale_factor") return json(1);
  if (op == "title") return json(std::string(label));
  return json(nullptr);
}

// An empty token option gets a random one. The host is attached only after listen has succeeded,
// so the application never holds one without a port.
Result<std::shared_ptr<LoopbackHost>> make_loopback_host(Application& app, LoopbackOptions options) {
  auto host = std::make_shared<LoopbackHost>(app, options.token.empty() ? random_token() : options.token);
  host->set_control(std::move(options.control));
  VYX_TRY_STATUS(host->listen(options.port));
  app.attach(host);
  return host;
}

// Gives the port really bound, also when the options asked for port 0.
unsigned short loopback_port(const LoopbackHost& host) { return host.port(); }
std::string loopback_start_url(const LoopbackHost& host) { return host.start_url(); }
int run_loopback_host(LoopbackHost& host) { return host.run(); }

void post_to_loopback(LoopbackHost& host, std::function<void()> fn) { host.post(std::move(fn)); }

}  // namespace vyx::framework
