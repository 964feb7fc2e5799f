/*
 * Builds the services a command works with when its application has registered none, and the plain
 * defaults some members start from. services_of() looks for the registered object first and
 * returns a copy of it; only without one does it call process(). There the process-wide objects
 * are held by plain pointer and must outlive every copy, the rest by shared pointer.
 */
#include "t_cmds/services.hpp"

#include "core/runtime.hpp"
#include "t_cache_storage/thumbnail_env.hpp"
#include "platform/fs_steps.hpp"
#include "platform/shell.hpp"
#include "platform/wallpaper.hpp"
#include "framework/manifest.hpp"
#include "framework/plugins/minisign.hpp"
#include "t_ai/download/model_download.hpp"
#include "t_cmds/call.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_drag/drag_out.hpp"
#include "t_config/config_store.hpp"
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/album_registry.hpp"

namespace vyx::cmds {

Services Services::process() {
  Services s;
  s.config = &config::config_store();
  s.album_access = &utils::album_access_cache();
  s.album_registries = &utils::album_registries();
  s.runtime = &rt::shared();
  s.thumbnails = std::make_shared<const cache::ThumbnailEnv>();
  s.shell = std::make_shared<platform::DesktopShell>();
  s.wallpaper = platform::session_wallpaper();
  // Made anew on each call: two results of process() do not share their running drags, only copies
  // of one result do.
  s.drags = std::make_shared<drag::ActiveDrags>();
  // Shared by every copy: a cancel must reach the download it meant.
  static const auto downloads = new_model_downloads();
  s.model_downloads = downloads;
  return s;
}

// Each call gives a separate object; sharing one is left to the static in process().
std::shared_ptr<ai::ModelDownloads> Services::new_model_downloads() {
  return std::make_shared<ai::ModelDownloads>(
      ai::build_download_settings(framework::build_app_context().updater.pubkey, framework::verify_minisign));
}

std::shared_ptr<const indexing::IndexingServices> Services::plain_indexing() {
  return std::make_shared<const indexing::IndexingServices>();
}

std::shared_ptr<const platform::FileSteps> Services::plain_file_steps() {
  return std::make_shared<const platform::FileSteps>();
}

Services services_of(const Call& call) {
  if (auto registered = call.state<Services>()) return *registered;
  return Services::process();
}

}  // namespace vyx::cmds
