// The lifecycle of whole libraries: switching to another library, removing one with its files,
// measuring one, granting the webview access to the album folders, and the deferred start-up
// work that checks album accessibility once the interface shows its first content.
//
// Switching, removal and the storage move hold `library_lock` exclusively; the album part of the
// start-up work holds it shared. A library id only ever reaches a path once it is found in the
// registry (whose ids are checked when the configuration is read), and removal never deletes a
// folder that is, or holds, one of the program's own folders.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "framework/asset_scope.hpp"
#include "framework/state.hpp"
#include "t_ai/load_models.hpp"

namespace vyx::framework {
class Application;
}

namespace vyx::lifecycle {

// --- asset access of the album folders ---

// Adds the folder and everything below it to the webview's asset scope (once per scope and
// folder); "Failed to authorize directory '{}': {}".
Status authorize_album_directory(framework::AssetScope& scope, const std::string& path);
// Authorises every album folder of the current library in display order; the first failure
// stops and is answered. Without a scope there is nothing to grant.
Status restore_asset_scopes(framework::AssetScope* scope);
// Loads the albums and refreshes their accessibility in the cache;
// "Error while checking albums after switching library: {}".
Status check_albums_after_switch_blocking();

// --- switching ---

// Makes `id` current, resets the accessibility cache, empties the pool and opens the database.
// Answers true when the database turned out to be corrupted (the switch still counts).
Result<bool> switch_library_blocking(const std::string& id);
// The rest of a switch outside the lock: asset scopes, the album check, the folder sync.
Status finish_library_switch(framework::AssetScope* scope);

// --- removal ---

// One thumbnail cache root to clean: resolved, or the failure of resolving it.
using CleanupRoot = Result<std::filesystem::path>;
using RemoveTree = std::function<Status(const std::filesystem::path&)>;

// Walks the roots in order and deletes the library's folder under each; yields only failures.
class CacheCleanupCursor {
 public:
  CacheCleanupCursor(std::string library_id, std::vector<CleanupRoot> roots, RemoveTree remove);
  // The next failure text, or nothing once every root is done.
  std::optional<std::string> next_cache_cleanup_failure();

 private:
  std::string library_id_;
  std::vector<CleanupRoot> roots_;
  RemoveTree remove_;
  std::size_t next_ = 0;
};

// Removes the library from the registry, then its database files and its thumbnail folders.
// File failures are printed one line each and do not fail the removal.
Status remove_library_blocking(const std::string& id);

// Deletes a cache folder unless it is, or holds, one of the program's own folders (the
// application-data folder, the libraries folder, the database and thumbnail folders in use).
Status remove_library_cache_folder(const std::filesystem::path& dir);

// --- information ---

struct LibraryInfo {
  std::int64_t db_file_size = 0;
  std::string db_file_path;
  std::int64_t file_count = 0;
  std::int64_t total_size = 0;
  std::int64_t thumb_cache_size = 0;
};

// The sizes of a registered library (current or not). Unknown ids answer "Library not found"
// and create nothing; the database is opened read-only, and a library whose file does not
// exist yet answers zeros.
Result<LibraryInfo> library_info_blocking(const std::string& id);

// Bytes of the ".jpg" and ".png" files below a folder (links not followed, saturating); 0 when
// it is not a folder.
std::int64_t thumbnail_folder_size(const std::filesystem::path& dir);

// --- start-up completion ---

// What the deferred start-up work needs of the image-search models. Unset (tests of the album
// part), there is no multilingual model and loading does nothing and succeeds.
struct StartupSeams {
  std::function<bool()> is_multilingual_model_available = [] { return false; };
  // (include the text model, use the multilingual text model) -> the error message of a failure
  std::function<Status(bool, bool)> load_ai_models = [](bool, bool) -> Status { return ok(); };
};

// The program's: the multilingual pair's presence and `load_ai_models` with these objects.
StartupSeams ai_startup_seams(std::shared_ptr<ai::ort::Environment> onnx, std::shared_ptr<ai::AiState> state,
                              std::shared_ptr<startup::StartupState> startup);

struct StartupCompletion {
  framework::StateRegistry* states = nullptr;  // the start-up record for stage lines
  std::function<void(std::string_view event, const json::Value& payload)> emit;  // to every window
  // The same with the payload as JSON text in its declared key order; used when set.
  std::function<void(std::string_view event, std::string payload_json)> emit_text;
  StartupSeams models;
};
// The completion for the program's application: its states and its host's events.
StartupCompletion startup_completion_for(framework::Application& app);

// The current library id as the command captures it; absent when it cannot be read.
std::optional<std::string> capture_current_library_id();

// Loads the models, then (for the captured library, still current, not corrupted) refreshes
// album accessibility, logs "album-accessibility-ready" and emits "albums-refreshed" unless a
// newer check superseded it, and starts the background folder synchronisation.
void finish_startup_blocking(const StartupCompletion& completion, std::int64_t model,
                             std::optional<std::string> library_id);

}  // namespace vyx::lifecycle

template <>
struct vyx::json::Record<vyx::lifecycle::LibraryInfo> {
  using T = vyx::lifecycle::LibraryInfo;
  static constexpr std::string_view name = "LibraryInfo";
  static constexpr auto fields = std::make_tuple(
      required("dbFileSize", &T::db_file_size), required("dbFilePath", &T::db_file_path),
      required("fileCount", &T::file_count), required("totalSize", &T::total_size),
      required("thumbCacheSize", &T::thumb_cache_size));
};
extern template struct vyx::json::Codec<vyx::lifecycle::LibraryInfo>;
