// The original-media server: HTTP/1.1 on 127.0.0.1 with a port the system chooses, one request
// per connection, every path under "/media/<random UUID>/" (a capability valid for the life of
// the process). It serves GET, HEAD, OPTIONS and single byte ranges of files the asset scope
// allows, and only to the web host's own page origin (or "null") when a request names one.
//
// Threads: the accept loop and each connection run on the blocking pool; a connection's head
// must arrive within 5 seconds, bodies are streamed in pieces of at most 128 KiB.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vyx::framework {
class AssetScope;
}

namespace vyx::http {

inline constexpr std::string_view kMediaServerNotInitialized = "Original media server not initialized";

struct MediaServerOptions {
  // The scope in force when a request is checked (null: nothing is allowed).
  std::function<std::shared_ptr<const framework::AssetScope>()> scope;
  // The only page origin besides "null" whose requests are served.
  std::function<std::string()> own_origin;
  std::chrono::milliseconds head_deadline{5000};
  // Watches the Origin of each request under the prefix before it is judged (empty: none was
  // sent). The start-up test prints them, to show which origins the webview really sends.
  std::function<void(const std::string& origin)> seen_origin;
};

class MediaServer {
 public:
  static Result<std::shared_ptr<MediaServer>> start(MediaServerOptions options);
  ~MediaServer();
  const std::string& base_url() const { return base_url_; }
  const std::string& prefix() const { return prefix_; }
  std::uint16_t port() const { return port_; }
  // Closes the listener; the accept loop ends, running connections finish.
  void stop();

  struct Shared;

 private:
  MediaServer() = default;
  std::shared_ptr<Shared> shared_;
  std::string base_url_, prefix_;
  std::uint16_t port_ = 0;
};

// The process-wide server of the setup hook: started once, its base URL kept in a set-once cell.
Status start_media_server(MediaServerOptions options);
Result<std::string> original_media_base_url();
// The base URL followed by the path with every byte but ASCII letters and digits percent-encoded.
Result<std::string> make_media_server_url(std::string_view path);
std::string encode_media_path(std::string_view path);

}  // namespace vyx::http
