// One HTTP GET on libcurl that never hangs and never holds a body it was not asked to hold:
// redirects are followed (http and https only, at most `max_redirects`), the head of the final
// response is handed to the caller before any byte of its body, and the body goes to the
// caller's sink chunk by chunk. Every transfer is bounded: a connect time-out, a stall limit
// (fewer than one byte per second for `stall_time` aborts), a total time-out and a body cap that
// is checked against Content-Length at once and counted as the bytes arrive (libcurl 7.88 checks
// its own size limit only against a size announced in advance). A head limit bounds the wait
// for the status and headers alone, and a read limit the time without a byte; both are measured
// here to the millisecond, so that tests can shorten them to a fraction of a second.
//
// `RequestOptions` adds header fields, the User-Agent (none at all when unset), and the https
// rule of downloads that feed a parser: the address must be https, plain http only to a
// loopback host (the test servers), and no redirect may lead from https to http. TLS peers are
// always verified; the CA file can be replaced (a test's own authority).
//
//   http::GetHandler h{.on_head = [](const http::ResponseHead& head) -> Status { ... },
//                      .on_body = [](std::string_view chunk) -> Status { ... }};
//   auto done = http::get(url, http::Limits{}, h);   // done.error().kind says which step failed
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vyx::http {

struct Limits {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::seconds stall_time{30};
  std::chrono::milliseconds total_timeout{10 * 60'000};  // 0: none
  std::uint64_t max_body_bytes = 256ull * 1024 * 1024;
  long max_redirects = 10;
  // From the start of the request until the final response's head has arrived; 0: none.
  std::chrono::milliseconds head_timeout{0};
  // The longest time without a byte of the response; 0: none (the stall limit still holds).
  std::chrono::milliseconds read_timeout{0};
};

struct RequestOptions {
  // Sent as they are ("Range", "bytes=0-").
  std::vector<std::pair<std::string, std::string>> headers;
  // The User-Agent field; none: the request has no such field.
  std::optional<std::string> user_agent = "Vyx";
  // https only, plain http to a loopback host, never a redirect from https to http.
  bool https_only = false;
  // The certificate authorities TLS peers are checked against; empty: the system's.
  std::string ca_file;
};

struct ResponseHead {
  long status = 0;
  std::string final_url;  // after redirects
  // The final response's header fields in arrival order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first field of that name (ASCII case ignored), its value trimmed.
  std::optional<std::string> header(std::string_view name) const;
};

struct GetHandler {
  // Called once, before the body; a failure stops the transfer and is answered as `refused`.
  std::function<Status(const ResponseHead&)> on_head;
  // Called for each piece of the body; a failure stops the transfer (`sink`).
  std::function<Status(std::string_view chunk)> on_body;
};

enum class GetFailure {
  request,    // no response head: the request could not be made, sent or answered
  refused,    // on_head refused the response
  timed_out,  // a time-out or the stall limit, before or after the head
  head_timed_out,  // the head limit passed before the final response's head arrived
  insecure,   // the address or a redirect broke the https rule of `RequestOptions`
  too_large,  // the body is over max_body_bytes
  body,       // the connection failed while the body arrived
  cut_short,  // the connection closed before the announced length had arrived
  sink,       // on_body refused a chunk
};

struct GetError {
  GetFailure kind = GetFailure::request;
  std::string message;  // the client's text, or the handler's for refused and sink
};

// Blocking; call it on the blocking pool.
std::expected<ResponseHead, GetError> get(const std::string& url, const Limits& limits, const GetHandler& handler,
                                          const RequestOptions& options = {});

// Whether `url` may be fetched under the https rule: https, or http to 127.0.0.0/8, ::1 or
// "localhost". Decided from the text alone, before any name is resolved.
bool allowed_under_https_rule(const std::string& url);

// The standard reason phrase of a status code ("Not Found"); empty for codes without one.
std::string_view reason_phrase(long status);

}  // namespace vyx::http
