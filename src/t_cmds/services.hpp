// The process state that commands and the jobs they start work with, in one object: the
// configuration store (file, lock, cached id), the album accessibility cache, the album scan
// registries, the asynchronous runtime, the state of the longer-lived subsystems (duplicate scan,
// image search), and one small interface struct per area that reaches code of another layer
// (the metadata code's sidecar lookup and XMP import for the thumbnail pipeline, ...). The
// program builds it once (src/main/builder.cpp) and registers it as a managed state; a command
// reaches it through its call (`services_of(call)`) and hands the members a job needs to the
// job by value; tests build their own. Copies share the members.
//
// The members still pointing at process-wide objects (`config`, `album_access`,
// `album_registries`, `runtime`) are the ones code written earlier also reaches through their
// accessors (`config::config_store()`, ...); new code takes them from here.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "t_face/face_crop.hpp"
#include "t_sqlite/faces/faces.hpp"

namespace vyx::config {
class ConfigStore;
}
namespace vyx::utils {
class AlbumAccessCache;
class AlbumRegistries;
}  // namespace vyx::utils
namespace vyx::rt {
class Runtime;
}
namespace vyx::ai {
struct AiState;
struct ModelDownloads;
class SearchCopy;
namespace ort {
class Environment;
}
}  // namespace vyx::ai
namespace vyx::dedup {
struct DedupState;
struct SimilarState;
}
namespace vyx::face {
struct FaceIndexJobs;
}
namespace vyx::cache {
struct ThumbnailEnv;
}
namespace vyx::protocol {
struct PreviewSources;
}
namespace vyx::platform {
class FileSteps;
class Shell;
class Wallpaper;
}
namespace vyx::clipboard {
class Provider;
}
namespace vyx::drag {
class ActiveDrags;
class DragSource;
}
namespace vyx::cmds {
class FileOpQueue;
}
namespace vyx::indexing {
struct IndexingServices;
}
namespace vyx::edit {
struct SaveFaults;
}

namespace vyx::cmds {

class Call;

struct Services {
  config::ConfigStore* config = nullptr;
  utils::AlbumAccessCache* album_access = nullptr;
  utils::AlbumRegistries* album_registries = nullptr;
  rt::Runtime* runtime = nullptr;
  // The duplicate scan's flags, status and thread (the `DedupState` its commands receive).
  std::shared_ptr<dedup::DedupState> dedup;
  // The similar-image scan's flags, status and thread (the `SimilarState` of its commands).
  std::shared_ptr<dedup::SimilarState> similar;
  // The steps every change to a user's file goes through (tests hand one with a fault plan).
  std::shared_ptr<const platform::FileSteps> file_steps = plain_file_steps();
  // Faults of the editor's save, for tests; none in the program.
  std::shared_ptr<const edit::SaveFaults> edit_save_faults;
  // The serial executor of the file operations (fileop_queue.hpp); the program makes one.
  std::shared_ptr<FileOpQueue> file_ops;

  // Image search: the ONNX Runtime environment of the process (its library is loaded at the
  // first session) and the loaded models, the same object as the managed `AiState`. Absent in
  // the process-wide fallback.
  std::shared_ptr<ai::ort::Environment> onnx_runtime;
  std::shared_ptr<ai::AiState> ai_state;
  // The warm copy of the eligible rows that image searches compare; none: they stream the rows.
  std::shared_ptr<ai::SearchCopy> search_copy;
  // The multilingual model's download: its lock, its counter, where it downloads from (the
  // build's settings; tests point them at a loopback server). One for the process.
  std::shared_ptr<ai::ModelDownloads> model_downloads;

  // What the thumbnail pipeline is handed: the metadata code's sidecar lookup and XMP import,
  // where `thumbnail_ready` goes, the test points of generation.
  std::shared_ptr<const cache::ThumbnailEnv> thumbnails;
  // What indexing is handed: the thumbnail module's per-file work, the file record's readers,
  // the running scans' metadata failures (the program binds the real modules; tests their own).
  std::shared_ptr<const indexing::IndexingServices> indexing = plain_indexing();
  // The `preview` scheme's work, done by the image module (the program's own; none elsewhere).
  std::shared_ptr<const protocol::PreviewSources> previews;
  // The face module's portrait of a person (tests hand their own; empty: none is made).
  faces::FaceCropRenderer face_crops = face::face_crop_renderer();
  // The face indexing job's thread (the program makes one; without it `index_faces` refuses).
  std::shared_ptr<face::FaceIndexJobs> face_index;

  // The desktop clipboard the copy commands write to (the program's GTK one; tests hand an
  // in-memory one). Absent: the copies fail with "no clipboard".
  std::shared_ptr<clipboard::Provider> clipboard;
  // The file manager, link handler and program names of the desktop (tests hand a fake).
  std::shared_ptr<platform::Shell> shell;
  // The desktop's wallpaper setter, chosen by the session's desktop.
  std::shared_ptr<platform::Wallpaper> wallpaper;
  // The running drags out of the windows, and what runs a drag on the main thread (GTK's in the
  // program; a fake that a test finishes by hand elsewhere). No source: a drag answers
  // "no drag source".
  std::shared_ptr<drag::ActiveDrags> drags;
  std::shared_ptr<drag::DragSource> drag_source;

  // The start-up work deferred until the interface's first content (the model loads, ...),
  // started once by `finish_startup`; none: nothing more runs.
  std::function<void(std::int64_t model)> deferred_startup;

  // The process-wide objects, with areas that reach no other layer (no sidecars).
  static Services process();
  static std::shared_ptr<const platform::FileSteps> plain_file_steps();
  // Indexing with no modules bound: default thumbnail answers, no readers.
  static std::shared_ptr<const indexing::IndexingServices> plain_indexing();
  // With the build's addresses and the program's update key.
  static std::shared_ptr<ai::ModelDownloads> new_model_downloads();
};

// The call's services: the managed `Services` of its application, or the process-wide ones when
// none is registered.
Services services_of(const Call& call);

}  // namespace vyx::cmds
