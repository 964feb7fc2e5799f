// How RAW files are shown: the camera's embedded preview or a rendering, the JPEG partner of a
// RAW+JPEG pair instead of the RAW, automatic brightness. Read from an object (every key
// optional) or an array of up to three values in the order mode, preferPair, autoBright.
#pragma once
#include <array>
#include <utility>

#include "core/json.hpp"

namespace vyx::cmds {

enum class RawMode : std::uint8_t { embedded = 0, rendered = 1 };

struct RawDisplayOptions {
  RawMode mode = RawMode::embedded;
  bool prefer_pair = false;
  bool auto_bright = false;
  bool operator==(const RawDisplayOptions&) const = default;
};

}  // namespace vyx::cmds

template <>
struct vyx::json::Variants<vyx::cmds::RawMode> {
  using E = vyx::cmds::RawMode;
  static constexpr std::array names{std::pair{E::embedded, "embedded"}, std::pair{E::rendered, "rendered"}};
};

template <>
struct vyx::json::Record<vyx::cmds::RawDisplayOptions> {
  using T = vyx::cmds::RawDisplayOptions;
  static constexpr std::string_view name = "RawDisplayOptions";
  static constexpr auto fields = std::make_tuple(defaulted("mode", &T::mode), defaulted("preferPair", &T::prefer_pair),
                                                 defaulted("autoBright", &T::auto_bright));
};
