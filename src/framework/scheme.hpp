// Custom URI schemes (thumb, preview, the asset scheme, the app scheme): a handler gets the
// request and a responder, returns at once, and answers through the responder at once or later
// from a task on any thread. Both hosts serve the same handlers.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::framework {

struct SchemeRequest {
  std::string webview_label;  // which window asked
  std::string method = "GET";
  std::string uri;            // the whole URI as the webview sent it
  std::string path;           // the path, still percent-encoded, starting with "/"
  std::string query;          // without the "?"
  std::vector<std::pair<std::string, std::string>> headers;

  // First value of a header, case-insensitive name; empty when absent.
  std::string header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  static SchemeResponse text(int status, std::string_view text);
  static SchemeResponse bytes(std::string content_type, std::vector<std::uint8_t> body);
  void set_header(std::string name, std::string value);
  std::string header(std::string_view name) const;
};

// Answers one scheme request once. A responder dropped without an answer answers 500, so the
// webview never waits forever.
class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}
  SchemeResponder(SchemeResponder&&) noexcept = default;
  SchemeResponder& operator=(SchemeResponder&& other) noexcept;
  SchemeResponder(const SchemeResponder&) = delete;
  SchemeResponder& operator=(const SchemeResponder&) = delete;
  ~SchemeResponder();

  void respond(SchemeResponse response);
  bool pending() const { return sink_ && *sink_; }

 private:
  std::shared_ptr<Sink> sink_;
};

using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// Scheme name -> handler, in registration order.
class SchemeRegistry {
 public:
  void add(std::string scheme, SchemeHandler handler);
  const SchemeHandler* find(std::string_view scheme) const;
  const std::vector<std::string>& names() const { return order_; }

 private:
  std::map<std::string, SchemeHandler, std::less<>> handlers_;
  std::vector<std::string> order_;
};

// Percent-decoding of a URI path (an invalid escape is kept as it is), and the encoding of an
// absolute path into one URI path segment (everything but unreserved characters escaped).
std::string percent_decode(std::string_view text);
std::string percent_encode_path(std::string_view path);

}  // namespace vyx::framework
