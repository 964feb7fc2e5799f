/*
 * Runs one blocking HTTP GET through libcurl and streams the answer to the caller's handler. `get`
 * checks the address, sets up the handle and performs the transfer; meanwhile libcurl calls back
 * for header lines, body bytes and progress, and these callbacks share one `Transfer` on the stack
 * of `get`. Header lines collect until the final response's head is complete, which is then handed
 * over once, before the body. A callback that ends the transfer records its reason in `stopped`
 * first, and `get` reports that reason ahead of libcurl's own error code.
 */
#include "platform/http_client/http_client.hpp"

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <curl/curl.h>

namespace vyx::http {
namespace {

// Header lines are ASCII: the field name and its value lose the white space HTTP allows around
// them (and the line's CR LF), nothing else.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns a view into `s`, so it lives no longer than the text it came from: " text/html\r\n"
// gives "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes A to Z only and, unlike tolower, does not depend on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// These deleters let unique_ptr free what libcurl allocates with libcurl's matching function, on
// early returns as well.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

struct UrlParts {
  std::string scheme;
  std::string host;
};

// The scheme and host as libcurl reads them (lower-case scheme, IPv6 hosts in brackets).
std::optional<UrlParts> url_parts(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  // With flags 0 libcurl does not guess a scheme, so an address written without one is refused
  // here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> owned(text);
    return std::string(text);
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  UrlParts p{*scheme, *host};
  // Lower case lets the https rule compare with plain ==, so a host written LOCALHOST still counts
  // as loopback.
  for (char& c : p.scheme) c = ascii_lower(c);
  for (char& c : p.host) c = ascii_lower(c);
  return p;
}

// `reference` (absolute or relative) against `base`; the reference as it is when either fails.
std::string resolve_url(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  // Setting a second URL on a handle that already holds one resolves it against the first: path
  // /a/b with reference c gives /a/c. The order of the two calls therefore matters.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return reference;
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return reference;
  std::unique_ptr<char, CurlTextDeleter> owned(text);
  return std::string(text);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::string_view rest = host;
  while (!rest.empty()) {
    auto dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    // A trailing dot leaves nothing after the last piece, and such a host is refused.
    if (rest.empty()) return false;
  }
  return parts == 4;
}

// The https rule for one hop: where a transfer at `from` (none: the first request) may go.
std::optional<std::string> https_rule_breach(const std::optional<UrlParts>& from, const std::string& to_url) {
  auto to = url_parts(to_url);
  if (!to) return fmt::format("Refused address {}: it is not a valid URL", to_url);
  if (to->scheme == "https") return std::nullopt;
  if (to->scheme == "http") {
    // Tested before the loopback exception, so a redirect from https to plain http is refused even
    // when it leads to this machine.
    if (from && from->scheme == "https") return fmt::format("Refused redirect from https to http ({})", to_url);
    if (is_loopback_host(to->host)) return std::nullopt;
  }
  return fmt::format("Refused insecure address {}: only https is allowed", to_url);
}

// What one transfer knows while libcurl calls back.
struct Transfer {
  // The pointers refer to the handle and arguments of `get`, which outlive the transfer because
  // `get` blocks until it ends.
  CURL* curl = nullptr;
  const Limits* limits = nullptr;
  const GetHandler* handler = nullptr;
  const RequestOptions* options = nullptr;
  ResponseHead head;
  // Set when the final head goes to the caller; it keeps `on_head` from running twice and ends the
  // head time limit.
  bool head_delivered = false;
  std::optional<GetError> stopped;  // why a callback stopped the transfer
  std::uint64_t body_bytes = 0;
  std::optional<UrlParts> at;  // where the current hop goes (the https rule's "from")
  std::string at_url;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Initialised from `started`, so it must stay declared after it. Time spent connecting thus
  // counts towards the read limit.
  std::chrono::steady_clock::time_point last_byte = started;

  // The announced body size, or none when the field is absent, overflows or is not purely digits
  // ("12, 12" gives none). A missing size is no error, since `on_body_bytes` counts what arrives.
  std::optional<std::uint64_t> content_length() const {
    auto text = head.header("Content-Length");
    if (!text) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return n;
  }

  // Hands the final response's head to the caller; false when the transfer must stop.
  bool deliver_head() {
    // Set before the handler runs, so a head the caller refuses is not offered again.
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.final_url = url;
    if (handler->on_head) {
      if (auto accepted = handler->on_head(head); !accepted) {
        stopped = GetError{GetFailure::refused, accepted.error()};
        return false;
      }
    }
    // Refused before any byte of the body, from the announced size.
    if (auto n = content_length(); n && *n > limits->max_body_bytes) {
      stopped = GetError{GetFailure::too_large, "Maximum file size exceeded"};
      return false;
    }
    return true;
  }
};

// libcurl passes the header lines of every response it reads, redirects included; a status
// line starts the fields of a new response, so only the last response's fields remain.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  // The data is not null-terminated, hence the view with an explicit length. Returning a number
  // other than `n` makes libcurl abort the transfer.
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  t->last_byte = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();
    return n;
  }
  if (trim(line).empty()) {
    // The end of one response's head. It is the final response unless libcurl goes on to a
    // redirect target (a 3xx with a Location) or it was an interim 1xx.
    long status = 0;
    // The status line itself was dropped above, so the code is asked of libcurl.
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    // A 3xx without Location has nowhere to go and is final, and a 304 is taken as final too.
    const bool followed = status >= 300 && status < 400 && status != 304 && t->head.header("Location");
    if (followed && t->options->https_only && !t->head_delivered) {
      // The Location resolved against the hop it answers (libcurl tells its own target only
      // when it does not follow).
      const std::string target = resolve_url(t->at_url, *t->head.header("Location"));
      if (auto breach = https_rule_breach(t->at, target)) {
        // Returning 0 at the end of the redirect's head stops libcurl before it connects to the
        // refused target.
        t->stopped = GetError{GetFailure::insecure, std::move(*breach)};
        return 0;
      }
      // The accepted target becomes the hop that the next Location is resolved and judged against.
      // In a chain of two redirects, a relative second Location is thus read against the first
      // target, not the address `get` was given.
      t->at = url_parts(target);
      t->at_url = target;
    }
    if (interim || followed || t->head_delivered) return n;
    return t->deliver_head() ? n : 0;
  }
  // Split at the first colon, so later colons stay in the value. A repeated field is kept once per
  // line, and a line without a colon is ignored.
  if (auto colon = line.find(':'); colon != std::string_view::npos)
    t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  return n;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  // Makes sure `on_head` has run and accepted before `on_body` sees any bytes.
  if (!t->head_delivered && !t->deliver_head()) return 0;
  // With a limit of 100 and 90 bytes taken, a chunk of 20 stops the transfer and none of that
  // chunk reaches the handler. A body of exactly 100 passes.
  if (t->body_bytes + n > t->limits->max_body_bytes) {
    // Counted as it arrives: a body sent without Content-Length (or with a false one).
    t->stopped = GetError{GetFailure::too_large, "Maximum file size exceeded"};
    return 0;
  }
  t->body_bytes += n;
  if (t->handler->on_body) {
    if (auto taken = t->handler->on_body(std::string_view(data, n)); !taken) {
      t->stopped = GetError{GetFailure::sink, taken.error()};
      return 0;
    }
  }
  return n;
}

// libcurl calls this several times a second while a transfer runs, idle or not: the head and
// read limits are checked here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return aborts the transfer. The head limit runs from the start of the whole
  // request, redirects included, while the read limit restarts with each header line or body
  // chunk. A limit of 0 switches that check off.
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const Limits& l = *t->limits;
  if (!t->head_delivered && l.head_timeout.count() > 0 && now - t->started >= l.head_timeout) {
    t->stopped = GetError{GetFailure::head_timed_out,
                          fmt::format("No response head within {} ms", l.head_timeout.count())};
    return 1;
  }
  if (l.read_timeout.count() > 0 && now - t->last_byte >= l.read_timeout) {
    t->stopped = GetError{GetFailure::timed_out, fmt::format("No data received for {} ms", l.read_timeout.count())};
    return 1;
  }
  return 0;
}

// libcurl's global set-up must come before its other use, and call_once keeps concurrent first
// requests from running it twice.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Names match without regard to case; of a repeated field the first value is returned.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

// Judged as a first request, with no earlier hop: https, or http to a loopback host.
bool allowed_under_https_rule(const std::string& url) { return !https_rule_breach(std::nullopt, url); }

std::expected<ResponseHead, GetError> get(const std::string& url, const Limits& limits, const GetHandler& handler,
                                          const RequestOptions& options) {
  init_curl_once();
  Transfer t;
  if (options.https_only) {
    // Before libcurl sees the address: nothing is resolved or connected for a refused one.
    if (auto breach = https_rule_breach(std::nullopt, url))
      return std::unexpected(GetError{GetFailure::insecure, std::move(*breach)});
    // Starting point for the redirect checks in `on_header_line`.
    t.at = url_parts(url);
    t.at_url = url;
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(GetError{GetFailure::request, "HTTP client could not be created"});
  t.curl = curl.get();
  t.limits = &limits;
  t.handler = &handler;
  t.options = &options;
  std::unique_ptr<curl_slist, CurlListDeleter> fields;
  for (const auto& [name, value] : options.headers) {
    const std::string line = name + ": " + value;
    // On success the append returns the head of the list, which from the second field on is the
    // pointer `fields` already holds. On failure it returns null and leaves the old list alone, so
    // `fields` still frees it.
    curl_slist* grown = curl_slist_append(fields.get(), line.c_str());
    if (!grown) return std::unexpected(GetError{GetFailure::request, "HTTP client could not be created"});
    // Give up the old pointer without freeing it; otherwise the reset would free the very list it
    // is about to own.
    fields.release();
    fields.reset(grown);
  }
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
  // Keeps out the other schemes libcurl may be built with, such as file or ftp.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Under the https rule libcurl itself refuses a redirect from https to http as well.
  const bool https_start = options.https_only && t.at && t.at->scheme == "https";
  // A start on loopback http may still move up to https. From then on `on_header_line` refuses a
  // step back, which this fixed setting could not.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https_start ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // Below an average of 1 byte a second for `stall_time` seconds, libcurl ends the transfer as
  // timed out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
  // Keeps libcurl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (options.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent->c_str());
  if (fields) curl_easy_setopt(c, CURLOPT_HTTPHEADER, fields.get());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host; the option above only checks its chain of
  // trust.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  // Progress calls are off by default; without this `on_progress` would not run and the head and
  // read limits would have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  // Comes first because, after a callback stopped the transfer, `rc` only says that a write failed
  // or a callback aborted.
  if (t.stopped) return std::unexpected(std::move(*t.stopped));
  if (rc != CURLE_OK) {
    std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    // The order decides the kind: a timeout, an excess size or a body shorter than announced keeps
    // its own kind whether or not the head was delivered. What remains is a body failure after the
    // head and a request failure before it. A status such as 404 is no failure here; it comes back
    // in the head.
    GetFailure kind = rc == CURLE_OPERATION_TIMEDOUT ? GetFailure::timed_out
                      : rc == CURLE_FILESIZE_EXCEEDED ? GetFailure::too_large
                      : rc == CURLE_PARTIAL_FILE      ? GetFailure::cut_short
                      : t.head_delivered              ? GetFailure::body
                                                      : GetFailure::request;
    return std::unexpected(GetError{kind, std::move(text)});
  }
  // A response whose head libcurl ended without a body callback (an empty body).
  if (!t.head_delivered && !t.deliver_head()) return std::unexpected(std::move(*t.stopped));
  // The head is a member of `t`, so without the move it would be copied.
  return std::move(t.head);
}

// The views point at string literals and stay valid for the whole run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // A code without an entry, such as 299 or 306, gives an empty phrase.
    default: return "";
  }
}

}  // namespace vyx::http
