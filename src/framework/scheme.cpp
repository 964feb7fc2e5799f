/*
 * Implements the request, response and responder types behind custom URI schemes, the table of
 * handlers and the percent-coding of paths. A host looks up a handler by scheme name and passes it
 * a responder; the handler's answer goes through the responder's sink, which is used once. If the
 * responder is destroyed or overwritten first, a 500 is sent in its place.
 */
#include "framework/scheme.hpp"

#include <strings.h>

namespace vyx::framework {

namespace {
std::string find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view name) {
  // The lengths are compared first, since a string_view need not end in a zero and strncasecmp
  // alone would accept a mere prefix.
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  return {};
}
}  // namespace

std::string SchemeRequest::header(std::string_view name) const { return find_header(headers, name); }
std::string SchemeResponse::header(std::string_view name) const { return find_header(headers, name); }

SchemeResponse SchemeResponse::text(int status, std::string_view text) {
  SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body.assign(text.begin(), text.end());
  return r;
}

SchemeResponse SchemeResponse::bytes(std::string content_type, std::vector<std::uint8_t> body) {
  SchemeResponse r;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

void SchemeResponse::set_header(std::string name, std::string value) {
  for (auto& [key, v] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept {
  if (this != &other) {
    // The request held so far would lose its sink here, so it is answered before the new one is
    // taken over.
    if (pending()) respond(SchemeResponse::text(500, "No answer"));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

SchemeResponder::~SchemeResponder() {
  if (pending()) respond(SchemeResponse::text(500, "The request was dropped without an answer"));
}

void SchemeResponder::respond(SchemeResponse response) {
  if (!pending()) return;
  // The sink is taken out and cleared before the call, so a second respond, even from within the
  // sink, finds nothing pending.
  auto sink = std::move(*sink_);
  *sink_ = nullptr;
  sink(std::move(response));
}

void SchemeRegistry::add(std::string scheme, SchemeHandler handler) {
  // Adding a scheme again replaces its handler but keeps its place in the order, without a second
  // entry.
  if (!handlers_.contains(scheme)) order_.push_back(scheme);
  handlers_[std::move(scheme)] = std::move(handler);
}

const SchemeHandler* SchemeRegistry::find(std::string_view scheme) const {
  auto it = handlers_.find(scheme);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text. "%2F" gives 2 * 16 + 15 = 47, a slash; "%zz" or a
    // trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string percent_encode_path(std::string_view path) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 give a valid index after the shift. The slash is escaped
  // too: "/a b" becomes "%2Fa%20b".
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace vyx::framework
