// The facet commands of the sidebar and the map: capture days, cameras, lenses, places and the
// map cells of a view. They answer at once from one statement each; the query functions carry
// the commands' failure texts.
#include "t_cmds/bodies.hpp"
#include "t_sqlite/query/facets.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(facets) {
  using std::int64_t;

  bodies.on("get_taken_dates", [](Call&, int64_t sort) { return db::get_taken_dates(sort); });
  bodies.on("get_camera_info", [](Call&, int64_t sort) { return db::get_camera_info(sort); });
  bodies.on("get_lens_info", [](Call&, int64_t sort) { return db::get_lens_info(sort); });
  bodies.on("get_location_info", [](Call&, int64_t sort) { return db::get_location_info(sort); });
  bodies.on("get_gps_map_points", [](Call&, db::QueryParams params) { return db::get_gps_map_points(params); });
}

}  // namespace vyx::cmds
