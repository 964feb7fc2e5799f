#include "t_cache_storage/thumbnail_events.hpp"

#include <mutex>

#include <fmt/format.h>

namespace vyx::cache {

namespace {

std::mutex sink_mutex;
std::function<void(const ThumbnailReady&)>& sink() {
  static std::function<void(const ThumbnailReady&)> s;
  return s;
}

// Library ids are UUIDs or "default"; anything else is escaped the JSON way.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string thumbnail_ready_json(const ThumbnailReady& e) {
  std::string ids;
  for (std::size_t i = 0; i < e.file_ids.size(); ++i) ids += fmt::format("{}{}", i ? "," : "", e.file_ids[i]);
  return fmt::format(R"({{"library_id":{},"album_id":{},"file_ids":[{}],"invalidate":{},"metadata_changed":{}}})",
                     json_string(e.library_id), e.album_id ? std::to_string(*e.album_id) : "null", ids,
                     e.invalidate, e.metadata_changed);
}

void set_thumbnail_ready_sink(std::function<void(const ThumbnailReady&)> s) {
  std::lock_guard lock(sink_mutex);
  sink() = std::move(s);
}

void emit_thumbnail_ready(const ThumbnailReady& event) {
  std::function<void(const ThumbnailReady&)> s;
  {
    std::lock_guard lock(sink_mutex);
    s = sink();
  }
  if (s) s(event);
}

}  // namespace vyx::cache
