// One item of `reorder_collections`: a collection and its new sort position.
#pragma once
#include <cstdint>

#include "core/json.hpp"

namespace vyx::cmds {

struct ACollectionOrder {
  std::int64_t id = 0;
  std::int64_t sort_order = 0;
};

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::ACollectionOrder> {
  using T = vyx::cmds::ACollectionOrder;
  static constexpr std::string_view name = "ACollectionOrder";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("sortOrder", &T::sort_order));
};
extern template struct vyx::json::Codec<vyx::cmds::ACollectionOrder>;
