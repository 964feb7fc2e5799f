// How RAW files are shown: the user's display options and the variant name that thumbnail keys
// and RAW preview keys hash. The JPEG partner that stands in for a RAW when pairs are preferred
// is found in the database (t_sqlite/raw_pair_partner.hpp) and handed in by the caller.
// In memory the options are three bytes: mode (0 embedded, 1 rendered), preferPair, autoBright.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vyx::image
