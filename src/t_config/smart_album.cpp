#include "t_config/smart_album.hpp"

namespace vyx::config {

Result<std::vector<SmartRule>> read_smart_rules(const json::Value& rules) {
  return json::read<std::vector<SmartRule>>(rules);
}

}  // namespace vyx::config
