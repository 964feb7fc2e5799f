// How RAW files are shown: the camera's embedded preview or a rendering, the JPEG partner of a
// RAW+JPEG pair instead of the RAW, automatic brightness. Read from an object (every key
// optional, unknown keys ignored) or an array of up to three values in the order mode,
// preferPair, autoBright. The type itself is the image module's, shared with the thumbnail
// pipeline and the schemes.
#pragma once
#include <array>
#include <utility>

#include "core/json.hpp"
#include "t_image/raw_display.hpp"

namespace vyx::cmds {

using RawMode = image::RawPreviewMode;
using RawDisplayOptions = image::RawDisplayOptions;

}  // namespace vyx::cmds

template <>
struct vyx::json::Variants<vyx::image::RawPreviewMode> {
  using E = vyx::image::RawPreviewMode;
  static constexpr std::array names{std::pair{E::embedded, "embedded"}, std::pair{E::rendered, "rendered"}};
};

template <>
struct vyx::json::Record<vyx::image::RawDisplayOptions> {
  using T = vyx::image::RawDisplayOptions;
  static constexpr std::string_view name = "RawDisplayOptions";
  static constexpr auto fields = std::make_tuple(defaulted("mode", &T::mode), defaulted("preferPair", &T::prefer_pair),
                                                 defaulted("autoBright", &T::auto_bright));
};
