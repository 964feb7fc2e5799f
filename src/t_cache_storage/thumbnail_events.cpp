/*
 * Writes the event as JSON text through one format string, with the library id escaped and the
 * numbers and booleans bare.
 */
#include "t_cache_storage/thumbnail_events.hpp"

#include <fmt/format.h>

namespace vyx::cache {

namespace {

// Library ids are UUIDs or "default"; anything else is escaped the JSON way.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned, UTF-8 bytes from 0x80 up do not turn negative and fall under the 0x20 test;
  // they are copied unchanged.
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
  // Ids 4 and 7 give "4,7"; no ids give an empty array.
  for (std::size_t i = 0; i < e.file_ids.size(); ++i) ids += fmt::format("{}{}", i ? "," : "", e.file_ids[i]);
  return fmt::format(R"({{"library_id":{},"album_id":{},"file_ids":[{}],"invalidate":{},"metadata_changed":{}}})",
                     json_string(e.library_id), e.album_id ? std::to_string(*e.album_id) : "null", ids,
                     e.invalidate, e.metadata_changed);
}

}  // namespace vyx::cache
