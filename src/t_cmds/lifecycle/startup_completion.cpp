// The deferred start-up work: the image-search models, then the album accessibility of the
// library that was current when the interface finished starting.
#include <mutex>
#include <shared_mutex>

#include "core/diag.hpp"
#include "framework/application.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_startup/startup_state.hpp"
#include "t_utils/album_access_refresh.hpp"
#include "t_utils/sync_triggers.hpp"

namespace vyx::lifecycle {

namespace {

// The payload of "albums-refreshed".
struct AlbumsRefreshed {
  std::vector<db::Album> albums;
  bool refresh_folders = true;
  std::string library_id;
};

}  // namespace
}  // namespace vyx::lifecycle

// A specialisation must stand in a namespace enclosing its template, so the lifecycle namespace is
// closed above and reopened below. It has to come before finish_startup_blocking, whose json::dump
// call uses it.
template <>
struct vyx::json::Record<vyx::lifecycle::AlbumsRefreshed> {
  using T = vyx::lifecycle::AlbumsRefreshed;
  static constexpr std::string_view name = "AlbumsRefreshed";
  static constexpr auto fields = std::make_tuple(required("albums", &T::albums),
                                                 required("refreshFolders", &T::refresh_folders),
                                                 required("libraryId", &T::library_id));
};

namespace vyx::lifecycle {

namespace {

void log_stage(const StartupCompletion& completion, std::string_view stage) {
  if (completion.states) startup::log_startup_stage(*completion.states, stage);
}

}  // namespace

StartupSeams ai_startup_seams(std::shared_ptr<ai::ort::Environment> onnx, std::shared_ptr<ai::AiState> state,
                              std::shared_ptr<startup::StartupState> startup) {
  StartupSeams seams;
  // The lambdas hold their own shared pointers, so the model objects live as long as any copy of
  // the seams.
  seams.is_multilingual_model_available = [state] { return ai::is_multilingual_model_available(*state); };
  seams.load_ai_models = [onnx, state, startup](bool switch_model, bool multilingual) {
    return ai::load_ai_models({*onnx, *state, *startup}, switch_model, multilingual ? 1 : 0);
  };
  return seams;
}

// The models member keeps its defaults here: no multilingual model, and loading that succeeds
// without doing anything. The lambdas capture the application by reference, so the completion must
// not outlive it.
StartupCompletion startup_completion_for(framework::Application& app) {
  StartupCompletion completion;
  completion.states = &app.states();
  completion.emit = [&app](std::string_view event, const json::Value& payload) {
    // The host is looked up at each event rather than captured, so an event sent while there is no
    // host is dropped.
    if (const auto& host = app.host()) host->emit(event, payload);
  };
  completion.emit_text = [&app](std::string_view event, std::string payload_json) {
    if (const auto& host = app.host()) host->emit_text(event, std::move(payload_json));
  };
  return completion;
}

std::optional<std::string> capture_current_library_id() {
  auto id = config::load_current_library_id();
  if (!id) return std::nullopt;
  return *id;
}

void finish_startup_blocking(const StartupCompletion& completion, std::int64_t model,
                             std::optional<std::string> library_id) {
  const StartupSeams& s = completion.models;
  // Availability is asked only for model 1; any other value loads with multilingual false.
  const bool multilingual = model == 1 && s.is_multilingual_model_available();
  if (auto loaded = s.load_ai_models(true, multilingual); !loaded) {
    // The models' runtime comes with the program on Linux, so there is no missing system
    // runtime to tell the user about; the album part still runs.
    diag::err("Failed to start AI Engine: {}", loaded.error());
  }
  if (!library_id) return;

  // Held shared until the function returns. A switch or removal needs the same lock exclusively,
  // so the library checked below stays current while its albums are loaded, refreshed and sent.
  std::shared_lock lock(config::library_lock());
  auto current = config::load_current_library_id();
  if (!current || *current != *library_id) return;  // switched meanwhile: that switch refreshes
  if (db::is_database_corrupted()) return;

  // Taken before the albums are loaded, so that a check started at any later point shows up as a
  // different number. If it reads 7 here and 8 after the refresh, the newer check owns the result,
  // and neither the stage line nor the event is sent.
  const std::uint64_t generation = utils::album_access_generation();
  auto albums = db::load_all_albums();
  if (!albums) return;
  utils::refresh_album_accessibility_for(*albums, generation);
  if (utils::album_access_generation() == generation) {
    log_stage(completion, "album-accessibility-ready");
    // One event at most goes out: the text form wins when both callbacks are set, and the other
    // gets the same text parsed back into a value. With neither set, serialising is skipped.
    if (completion.emit_text || completion.emit) {
      std::string payload = json::dump(AlbumsRefreshed{*albums, true, *library_id});
      if (completion.emit_text) {
        completion.emit_text("albums-refreshed", std::move(payload));
      } else {
        completion.emit("albums-refreshed", json::parse_value(payload));
      }
    }
  }
  // Runs even when a newer check superseded this one, but not after the early returns above.
  utils::start_folder_mtime_sync();
}

}  // namespace vyx::lifecycle
