// The JSON form of the RAW display options: an object (every key optional, unknown keys ignored)
// or an array of up to three values in the order mode, preferPair, autoBright; the mode as
// "embedded" or "rendered".
#pragma once
#include <array>
#include <utility>

#include "core/json.hpp"
#include "t_image/raw_display.hpp"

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
