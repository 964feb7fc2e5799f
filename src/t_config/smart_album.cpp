#include "t_config/smart_album.hpp"

namespace vyx::config {

Result<std::vector<SmartRule>> read_smart_rules(const json::Value& rules) {
  return json::read<std::vector<SmartRule>>(rules);
}

}  // namespace vyx::config

// The JSON codecs of the records of smart_album.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::config::SmartAlbumRuleState>;
template struct vyx::json::Codec<vyx::config::SmartRule>;
template struct vyx::json::Codec<vyx::config::SmartAlbumQueryState>;
template struct vyx::json::Codec<vyx::config::SmartAlbumSortState>;
template struct vyx::json::Codec<vyx::config::SmartAlbumGroupState>;
template struct vyx::json::Codec<vyx::config::CustomSmartAlbumState>;
