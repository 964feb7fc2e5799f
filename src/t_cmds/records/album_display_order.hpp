// One item of `reorder_albums`: an album and its new place in the album list.
#pragma once
#include <cstdint>

#include "core/json.hpp"

namespace vyx::cmds {

struct AlbumDisplayOrder {
  std::int64_t id = 0;
  std::int64_t display_order = 0;
};

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::AlbumDisplayOrder> {
  using T = vyx::cmds::AlbumDisplayOrder;
  static constexpr std::string_view name = "AlbumDisplayOrder";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("displayOrder", &T::display_order));
};
extern template struct vyx::json::Codec<vyx::cmds::AlbumDisplayOrder>;
