// The library registry and the per-library state: add, rename, hide, order, switch, remove and
// measure libraries, the corrupted-database mark, and the interface state of each library.
#include "t_cmds/bodies.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(libraries) {
  bodies.on("add_library", [](Call&, std::string name) {
    return config::add_library(name, utils::new_uuid_v4(), system_clock());
  });
  bodies.on("edit_library", [](Call&, std::string id, std::string name) { return config::edit_library(id, name); });
  bodies.on("hide_library", [](Call&, std::string id, bool hidden) { return config::hide_library(id, hidden); });
  bodies.on("reorder_libraries", [](Call&, std::vector<std::string> ids) { return config::reorder_libraries(ids); });
  bodies.on("save_library_state", [](Call&, std::string id, config::LibraryState state) {
    return config::save_library_state(id, state);
  });
  bodies.on("get_library_state", [](Call&, std::string id) { return config::get_library_state(id); });
  bodies.on("get_current_library_state", [](Call&) { return config::load_current_library_state(); });
  bodies.on("is_database_corrupted", [](Call&) { return db::is_database_corrupted(); });

  bodies.on("switch_library", [](Call& call, std::string id) {
    auto scope = call.state<framework::AssetScope>();
    return call.blocking(
        [id, scope, services = services_of(call)]() -> Status {
          VYX_TRY(bool corrupted, lifecycle::switch_library_blocking(id));
          // The new library's first file operation is the recovery of what a killed one left.
          if (services.file_ops) services.file_ops->post_recovery(services.file_steps);
          // On a damaged database the interface learns of it through is_database_corrupted;
          // nothing of it is read here.
          if (corrupted) return ok();
          return lifecycle::finish_library_switch(scope.get());
        },
        "Failed to join switch library task: {}");
  });
  bodies.on("remove_library", [](Call& call, std::string id) {
    return call.blocking([id] { return lifecycle::remove_library_blocking(id); }, "{}");
  });
  bodies.on("get_library_info", [](Call& call, std::string id) {
    return call.blocking([id] { return lifecycle::library_info_blocking(id); }, "Failed to join library info task: {}");
  });
}

}  // namespace vyx::cmds
