// How RAW files are shown: the user's display options, the variant name that thumbnail keys and
// RAW preview keys hash, and the JPEG partner that stands in for a RAW when pairs are preferred.
// In memory the options are three bytes: mode (0 embedded, 1 rendered), preferPair, autoBright.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/records.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::image {

enum class RawPreviewMode : std::uint8_t { embedded = 0, rendered = 1 };

struct RawDisplayOptions {
  RawPreviewMode mode = RawPreviewMode::embedded;
  bool prefer_pair = false;
  bool auto_bright = false;
  bool operator==(const RawDisplayOptions&) const = default;
};

inline std::string_view raw_display_variant_name(const RawDisplayOptions& o) {
  if (o.mode == RawPreviewMode::rendered) return o.auto_bright ? "rendered-bright-v4" : "rendered-original-v4";
  return o.auto_bright ? "embedded-bright-v5" : "embedded-original-v5";
}

// The options as the RAW preview key writes them:
// "RawDisplayOptions { mode: Embedded, prefer_pair: false, auto_bright: false }".
inline std::string raw_display_options_text(const RawDisplayOptions& o) {
  std::string s = "RawDisplayOptions { mode: ";
  s += o.mode == RawPreviewMode::rendered ? "Rendered" : "Embedded";
  s += ", prefer_pair: ";
  s += o.prefer_pair ? "true" : "false";
  s += ", auto_bright: ";
  s += o.auto_bright ? "true" : "false";
  s += " }";
  return s;
}

// The JPEG (or HEIF) partner of a RAW+JPEG pair when pairs are preferred: the RAW's record must
// be "raw_jpeg_pair" with a partner id, and the partner an image whose path is an existing
// regular file. Database errors count as no partner.
inline std::optional<db::AFile> find_raw_pair_companion(std::int64_t file_id, const RawDisplayOptions& o) {
  if (!o.prefer_pair) return std::nullopt;
  auto file = db::load_file(file_id);
  if (!file || !*file) return std::nullopt;
  const db::AFile& raw = **file;
  if (raw.media_subtype != "raw_jpeg_pair" || !raw.live_photo_video_id) return std::nullopt;
  auto partner = db::load_file(*raw.live_photo_video_id);
  if (!partner || !*partner) return std::nullopt;
  db::AFile& p = **partner;
  if (p.file_type != utils::kKindImage || !p.file_path) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*p.file_path, ec)) return std::nullopt;
  return std::move(p);
}

}  // namespace vyx::image
