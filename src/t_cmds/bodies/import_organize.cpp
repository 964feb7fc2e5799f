// Import and organize: one run at a time on the blocking pool, answered at once; events report
// its progress and its end. The cancel request is a flag the run looks at.
#include <mutex>

#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/imports/organize_run.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(import_organize) {
  bodies.on("import_and_organize", [](Call& call, std::int64_t album_id, std::string source, std::string destination,
                                      std::string layout, std::vector<std::string> completed, bool group_raw,
                                      State<ImportCancellation> state) -> Status {
    {
      std::lock_guard lock(state->mutex);
      if (state->running) return fail("An import is already in progress");
      state->running = true;
      state->cancel_requested = false;
    }
    imports::ImportOrganizeRequest request{album_id, std::move(source), std::move(destination), std::move(layout),
                                           std::move(completed), group_raw};
    auto sink = call.event_text_sink();
    imports::ImportOrganizeEnv env;
    env.cancellation = state.shared();
    env.indexing = services_of(call).indexing;
    env.emit_progress = [sink](const imports::ImportOrganizeProgress& p) {
      sink("import-organize-progress", json::dump(p), std::nullopt);
    };
    call.executor().spawn_blocking("import_and_organize", [request = std::move(request), env, sink] {
      imports::import_organize_blocking(request, env, [&](const imports::ImportOrganizeFinished& finished) {
        sink("import-organize-finished", json::dump(finished), std::nullopt);
      });
    });
    return ok();
  });

  bodies.on("cancel_import_and_organize", [](Call&, State<ImportCancellation> state) {
    std::lock_guard lock(state->mutex);
    state->cancel_requested = true;
  });
}

}  // namespace vyx::cmds
