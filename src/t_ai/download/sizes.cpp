// The total of the two files' sizes, for the progress fraction: from the release metadata, else
// from one-byte range probes. Neither is reported when it fails: the total is then unknown.

#include "t_ai/download/job_parts.hpp"

namespace vyx::ai::download {
namespace {

// Both items must appear with an unsigned size, or the result is empty and total_size turns to the
// probes. A sum of one item alone is never returned, since it would pass for the full total.
std::optional<std::uint64_t> from_metadata(const JobState& s) {
  auto body = fetch_text(s.settings.metadata_url, s.settings.limits.metadata, s.request(std::nullopt, "Vyx"));
  if (!body) return std::nullopt;
  json::Value doc = json::parse_value_or_discarded(*body);
  if (!doc.is_object() || !doc.contains("assets") || !doc["assets"].is_array()) return std::nullopt;
  std::uint64_t total = 0;
  for (const Item& item : kItems) {
    // Points into doc, so doc must stay alive and unchanged until the size is read. The first
    // asset with the wanted name wins.
    const json::Value* found = nullptr;
    for (const auto& asset : doc["assets"])
      if (asset.is_object() && asset.contains("name") && asset["name"].is_string() &&
          asset["name"].get<std::string>() == item.file_name) {
        found = &asset;
        break;
      }
    if (!found || !found->contains("size") || !(*found)["size"].is_number_unsigned()) return std::nullopt;
    total += (*found)["size"].get<std::uint64_t>();
  }
  return total;
}

// The head alone is read: a server that ignores the range would otherwise send the whole file.
std::optional<std::uint64_t> probe_size(const JobState& s, const Item& item) {
  std::optional<http::ResponseHead> head;
  http::GetHandler h;
  h.on_head = [&](const http::ResponseHead& got) -> Status {
    if (got.status >= 400 && got.status <= 599) return fail(status_text(got.status));
    head = got;
    // Failing here on purpose ends the request before the body arrives. Success is therefore
    // judged by whether head was filled in, and the result of http::get is ignored.
    return fail("head read");
  };
  const std::string url = s.settings.download_base + std::string(item.file_name);
  (void)http::get(url, s.settings.limits.metadata, h, s.request("bytes=0-0"));
  if (!head) return std::nullopt;
  if (auto range = head->header("Content-Range")) {
    if (!visible_ascii(*range)) return std::nullopt;
    auto slash = range->find('/');
    // "bytes 0-0/1234" gives 1234, the size of the whole file, while "*" after the slash means the
    // server does not know it.
    if (slash != std::string::npos && range->substr(slash + 1) != "*") return parse_u64(range->substr(slash + 1));
  }
  // A server that ignores the range answers with the whole file, so its Content-Length is the full
  // size.
  if (auto length = head->header("Content-Length")) return parse_u64(*length);
  return std::nullopt;
}

}  // namespace

Result<std::string> fetch_text(const std::string& url, const http::Limits& limits, const http::RequestOptions& options) {
  std::string body;
  http::GetHandler h;
  // Error statuses are refused at the head, so the text of an error page is never returned as the
  // body.
  h.on_head = [](const http::ResponseHead& head) -> Status {
    if (head.status >= 400 && head.status <= 599) return fail(status_text(head.status));
    return ok();
  };
  h.on_body = [&](std::string_view chunk) -> Status {
    body.append(chunk);
    return ok();
  };
  auto got = http::get(url, limits, h, options);
  if (!got) return fail(std::move(got.error().message));
  return body;
}

std::uint64_t total_size(const JobState& s) {
  if (auto total = from_metadata(s)) return *total;
  std::uint64_t total = 0;
  for (const Item& item : kItems) {
    auto size = probe_size(s, item);
    // One failed probe makes the whole total unknown. With sizes 300 and 20, returning 300 alone
    // would let the progress fraction pass 1.
    if (!size) return 0;
    total += *size;
  }
  return total;
}

}  // namespace vyx::ai::download
