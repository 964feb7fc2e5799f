#include "main/builder.hpp"
#include "main/image_bindings.hpp"

#include <pthread.h>

#include "core/diag.hpp"
#include "framework/channel.hpp"
#include "core/runtime.hpp"
#include "main/metadata_bindings.hpp"
#include "framework/call_gate.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include <shared_mutex>

#include "t_cache_storage/file_refresh.hpp"
#include "t_face/face_index_job.hpp"
#include "t_cache_storage/thumbnail_decoders.hpp"
#include "t_cache_storage/thumbnail_env.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_in_progress.hpp"
#include "t_cache_storage/thumbnail_regeneration.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/batches/refresh_body.hpp"
#include "t_config/library_ops.hpp"
#include "t_heif/heif.hpp"
#include "t_http/media_server.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "t_drag/drag_sources.hpp"
#include "t_cmds/indexing/install.hpp"
#include "t_image/dimensions/dimensions.hpp"
#include "t_image/preview/preview_sources.hpp"
#include "t_image/raw_preview/raw_preview_cache.hpp"
#include "t_image/raw_preview/raw_previews.hpp"
#include "t_ai/embeddings/job_steps.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/search/search_copy.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/states/scan_states.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_protocol/preview_scheme.hpp"
#include "t_protocol/preview_sources.hpp"
#include "t_protocol/recent_raw_previews.hpp"
#include "t_protocol/thumb_scheme.hpp"
#include "t_startup/setup.hpp"
#include "t_startup/startup_state.hpp"
#include "t_utils/paths.hpp"

namespace vyx::app {

using framework::Application;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  Result<framework::AppContext> result = fail("the application context was not built");
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = framework::build_app_context();
  } catch (const std::exception& e) {
    job->result = failf("the application context failed while being created: {}", e.what());
  }
  return nullptr;
}

// The preview scheme's work is the image module's; its finished-preview lookup reads the
// scheme's list of recent RAW previews.
protocol::PreviewSources preview_sources() {
  auto image_of = [](image::RawPreview p) {
    return protocol::RawPreviewImage{std::move(p.bytes), std::move(p.source), p.embedded_unavailable};
  };
  protocol::PreviewSources s;
  s.make_raw_preview_blocking = [image_of](const std::filesystem::path& source,
                                           const std::optional<std::filesystem::path>& cache_file, rt::Permit permit,
                                           const image::RawDisplayOptions& options,
                                           bool full_size) -> Result<protocol::RawPreviewImage> {
    VYX_TRY(auto made, image::make_raw_preview_blocking(source, cache_file, std::move(permit), options, full_size));
    return image_of(std::move(made));
  };
  s.read_raw_preview_cache = [image_of](const std::filesystem::path& file) -> std::optional<protocol::RawPreviewImage> {
    auto stored = image::read_raw_preview_cache(file);
    if (!stored) return std::nullopt;
    return image_of(std::move(*stored));
  };
  s.resolve_preview_source = [](const std::filesystem::path& path, const image::RawDisplayOptions& options) {
    return preview::resolve_preview_source_blocking(path.string(), preview::pack_raw_display_options(options));
  };
  s.load_editable_image_sync = [](const std::filesystem::path& path) { return preview::load_editable_image_sync(path.string()); };
  const preview::RecentRawPreviewReader recent = [](const preview::RecentRawPreviewVisitor& visit) {
    protocol::visit_recent_raw_previews([&visit](const protocol::RecentRawPreview& e) {
      return visit(preview::RecentRawPreviewView{e.preview->bytes, e.path, e.options, e.full_size});
    });
  };
  s.get_cached_preview_bytes = [recent](const std::filesystem::path& path, const image::RawDisplayOptions& options) {
    return preview::get_cached_preview_bytes(path.string(), options, recent);
  };
  return std::move(s).completed();
}

// The program's services: the process-wide objects and the areas bound to their real modules.
// `indexing_services` is filled later, once the modules it reaches are set up.
std::shared_ptr<cmds::Services> build_services(Application& app,
                                               const std::shared_ptr<indexing::IndexingServices>& indexing_services) {
  auto services = std::make_shared<cmds::Services>(cmds::Services::process());
  services->indexing = indexing_services;
  cache::ThumbnailEnv thumbnails;
  // The decoders of the image modules, with HEIF and the full size reader.
  cache::ThumbnailDecoders decoders = image::image_thumbnail_decoders();
  decoders.read_image_dimensions = [](const cache::Path& path) { return image::read_image_dimensions(path); };
  decoders.decode_heif_rgb = [](const cache::Path& path) { return heif::decode_heif_rgb(path); };
  decoders.decode_heif_fallback = [](const cache::Path& path, std::uint32_t size) {
    return heif::decode_heif_fallback(path, size);
  };
  thumbnails.decoders = std::make_shared<const cache::ThumbnailDecoders>(std::move(decoders));
  cache::MetadataSeams metadata = app::file_metadata_seams(indexing_services->failures, indexing_services);
  // Indexing's refresh of one file, held weakly: indexing's own refresh reaches this pipeline.
  metadata.refresh_file_metadata = [weak = std::weak_ptr<const indexing::IndexingServices>(indexing_services)](
                                       std::int64_t file_id, const std::string& path,
                                       UnixMillis scan_time) -> Result<db::MetadataRefresh> {
    const auto held = weak.lock();
    if (!held) return fail("Metadata refresh is not available");
    return indexing::refresh_file_metadata(*held, file_id, path, scan_time);
  };
  thumbnails.metadata = std::make_shared<const cache::MetadataSeams>(std::move(metadata));
  // Background thumbnail work tells every window through the application's web host, with the
  // record's own text, so that its keys arrive in their declared order.
  thumbnails.ready = [&app](const cache::ThumbnailReady& event) {
    if (auto host = app.host()) host->emit_text(cache::kThumbnailReadyEvent, cache::thumbnail_ready_json(event));
  };
  services->thumbnails = std::make_shared<const cache::ThumbnailEnv>(std::move(thumbnails));
  services->previews = std::make_shared<const protocol::PreviewSources>(preview_sources());
  return services;
}

// Indexing's thumbnail and embedding work, done by the thumbnail cache and the AI module.
indexing::ThumbnailServices thumbnail_services(const std::shared_ptr<cmds::Services>& services,
                                               const std::shared_ptr<startup::StartupState>& startup) {
  indexing::ThumbnailServices s;
  s.acquire_in_progress_key = [](std::int64_t id) -> std::shared_ptr<void> {
    return std::make_shared<cache::InProgressKey>(cache::acquire_in_progress_key(id));
  };
  s.record_metadata_failure = [env = services->thumbnails](std::int64_t id, const std::string& path,
                                                          const std::string& text) {
    cache::record_thumbnail_failure(cache::build_job_key("metadata", id),
                                    cache::source_change_stamps(path, *env->metadata), text, 1);
  };
  s.make_file_change_stamp = [](const std::string& path) { return cache::make_file_change_stamp(path); };
  s.is_thumbnail_up_to_date = [](const db::AFile& file, std::uint32_t size,
                                 const cmds::RawDisplayOptions& raw) -> Result<indexing::ThumbnailState> {
    VYX_TRY(bool current, cache::is_thumbnail_up_to_date(file, size, raw));
    if (current) return indexing::ThumbnailState::current;
    if (!file.id) return indexing::ThumbnailState::missing;
    VYX_TRY(auto row, cache::get_thumbnail_record(*file.id));
    return row ? indexing::ThumbnailState::stale : indexing::ThumbnailState::missing;
  };
  s.thumbnail_worker_blocking = [env = services->thumbnails](const indexing::FileJobSpec& job) {
    return cache::thumbnail_worker_blocking(*env, job.library_id, job.file_id, job.thumbnail_size,
                                            job.raw_options);
  };
  // The folder-sync task holds one of the four thumbnail permits while this runs.
  s.thumbnail_invalidation_blocking = [env = services->thumbnails](const indexing::SyncThumbnailWork& work,
                                                                  const rt::Permit& permit) {
    auto row = cache::thumbnail_invalidation_blocking(*env, work.album_id, work.file_id, work.path, work.kind,
                                                      static_cast<std::uint32_t>(work.orientation), permit);
    return row && *row;
  };
  s.refresh_file_info_blocking = [env = services->thumbnails](const indexing::RefreshRequest& request) {
    return cmds::refresh_file_info_blocking(
        request,
        [&env](std::int64_t file_id, std::uint32_t size,
           const std::optional<cmds::RawDisplayOptions>& raw) -> Result<std::optional<indexing::FileRefreshResult>> {
          // The user asked for this file: its metadata is read again.
          VYX_TRY(cache::RefreshOutcome out, cache::refresh_file_and_thumbnail(*env, file_id, size, raw, true));
          return std::optional<indexing::FileRefreshResult>(indexing::FileRefreshResult{
              std::move(out.file), out.size_delta, out.skipped, std::move(out.warning), std::move(out.thumbnail_error)});
        });
  };
  // The embedding steps, bound to the library each task was made for.
  // Held by what they use rather than the whole services, which hold these.
  s.embed_after_thumbnail_blocking = [onnx = services->onnx_runtime, ai_state = services->ai_state, startup](
                                         const std::string& library_id, const std::string& path, std::int64_t file_id) {
    return ai::embed_after_thumbnail_blocking({*onnx, *ai_state, *startup}, library_id, file_id, path);
  };
  s.embed_batch_blocking = [onnx = services->onnx_runtime, ai_state = services->ai_state, startup](
                               const std::string& library_id, const std::string& path, std::int64_t album_id,
                               std::int64_t file_id) {
    return ai::embed_batch_blocking({*onnx, *ai_state, *startup}, library_id, album_id, file_id, path);
  };
  return std::move(s).completed();
}

}  // namespace

Result<framework::AppContext> build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return failf("failed to create the application context thread with an 8 MiB stack: {}", std::strerror(rc));
  pthread_setname_np(thread, "vyx-app-context");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

Result<std::unique_ptr<Application>> build_application(BuildOptions options) {
  // The start instant and the start-up record come first.
  auto startup_state = std::make_shared<startup::StartupState>();

  VYX_TRY(auto context, build_context_on_thread());
  if (options.updater) context.updater = std::move(*options.updater);
  auto app = std::make_unique<Application>(std::move(context));

  // Commands and thumbnail or preview requests wait while the start-up opens the database.
  auto gate = std::make_shared<framework::CallGate>();
  // The process state, one object that commands reach through their call; the application's
  // states own it and drop it, after the commands and schemes that use it, at exit.
  auto indexing_services = std::make_shared<indexing::IndexingServices>();
  auto services = build_services(*app, indexing_services);
  app->schemes().add("thumb", gate->hold(protocol::thumb_scheme_handler(rt::shared(), services->thumbnails)));
    app->schemes().add("preview", gate->hold(protocol::preview_scheme_handler(rt::shared(), services->previews)));

  framework::add_program_plugins(*app, options.plugins);

  app->states().manage(startup_state);
  register_managed_states(app->states());
  // The subsystems whose state the managed states hold already.
  services->onnx_runtime = std::make_shared<ai::ort::Environment>();
  services->ai_state = app->states().try_get<ai::AiState>();
  services->dedup = app->states().try_get<cmds::DedupState>();
  services->face_index = std::make_shared<face::FaceIndexJobs>();
  services->similar = app->states().try_get<cmds::SimilarState>();
  services->search_copy = std::make_shared<ai::SearchCopy>();
  services->file_ops = std::make_shared<cmds::FileOpQueue>();
  app->states().manage(services);
  indexing_services->thumbnails = thumbnail_services(services, startup_state);
  // Folder syncs reach indexing through the shared layers.
  indexing::install_indexing(indexing_services, [a = app.get()](std::string_view event, std::string payload_json) {
    if (const auto& host = a->host()) host->emit_text(event, std::move(payload_json), std::nullopt);
  });
  // The small-image filter measures files with the image module's readers.
  image::install_image_dimension_readers(image::read_raw_dimensions);
  // The metadata reader is set up before any worker reads a file (its XMP toolkit needs that).
  metadata::init_metadata_reader();
  app::bind_metadata_readers(indexing_services->readers, indexing_services->failures, indexing_services);
  // File records read dimensions, EXIF, probes, Motion Photos and places with these modules.
  app::bind_image_readers(indexing_services->readers);
  // The desktop clipboard (edited pictures out; copied files, pictures and text in) through GTK
  // on the main thread.
  auto board = options.clipboard ? options.clipboard : clipboard::make_gtk_provider([](std::function<void()> fn) {
    rt::shared().post_main(std::move(fn));
  });
  services->clipboard = std::move(board);
  if (options.wallpaper) services->wallpaper = options.wallpaper;
  if (options.shell) services->shell = options.shell;
  // Drags out of the windows run as GTK drags on the main thread. The window check of a drag
  // whose icon cannot be read asks for one (start-up tests only).
  drag::GtkDragSourceOptions drags;
  drags.refuse_icon = options.test_commands && std::getenv("VYX_TEST_REFUSED_DRAG_ICON") != nullptr;
  services->drag_source = options.drag_source ? options.drag_source : drag::make_gtk_drag_source(drags);

  app->set_setup_hook([test_commands = options.test_commands, gate, services](Application& a) {
    gate->close();
    auto steps = startup::default_setup_steps();
    steps.open_database = [] { return db::create_db(); };
    steps.is_database_corrupted = [] { return db::is_database_corrupted(); };
    steps.start_media_server = [&a, test_commands] {
      http::MediaServerOptions media;
      // The start-up test reads which page origins reach the server.
      if (test_commands) media.seen_origin = [](const std::string& origin) { diag::out("[media] origin: {}", origin.empty() ? "(none)" : origin); };
      media.scope = [&a]() -> std::shared_ptr<const framework::AssetScope> {
        return a.states().try_get<framework::AssetScope>();
      };
      media.own_origin = [&a] { return a.host() ? a.host()->own_origin() : std::string(); };
      return http::start_media_server(std::move(media));
    };
    steps.restore_asset_scopes = [](Application& a) {
      return lifecycle::restore_asset_scopes(a.states().try_get<framework::AssetScope>().get());
    };
    // The database's check and migrations take a while on a large library: the host's main
    // thread serves the page meanwhile.
    steps.off_main = [](std::function<void()> work, std::function<void()> then) {
      rt::shared().spawn_blocking_detached("open_database", [work = std::move(work), then = std::move(then)]() mutable {
        work();
        rt::shared().post_main(std::move(then));
      });
    };
    // The operations a killed process left are finished or undone before any other runs.
    startup::on_app_setup(a, steps, [gate, services] {
      services->file_ops->post_recovery(services->file_steps);
      gate->open();
    });
  });
  // finish_startup: the library is captured when the command runs, the work runs on the
  // blocking pool.
  // The deferred start-up work loads the image-search models (on the blocking pool).
  auto completion = lifecycle::startup_completion_for(*app);
  completion.models = lifecycle::ai_startup_seams(services->onnx_runtime, services->ai_state, startup_state);
  services->deferred_startup = [completion = std::move(completion)](std::int64_t model) {
    auto library_id = lifecycle::capture_current_library_id();
    rt::shared().spawn_blocking_detached("finish_startup", [completion, model, library_id] {
      lifecycle::finish_startup_blocking(completion, model, library_id);
    });
  };
  app->set_window_event_handler(on_main_window_event);
  app->set_invoke_handler(gate->hold(make_invoke_handler(*app, options.test_commands)));
  app->set_run_event_handler(on_run_event);
  return app;
}

void on_main_window_event(Application& app, std::string_view label, framework::WindowEvent& event) {
  if (label != "main" || event.kind != framework::WindowEventKind::CloseRequested) return;
  event.prevent_default = true;
  auto& host = *app.host();
  for (const auto& other : host.window_labels()) {
    if (other == "main") continue;
    if (auto closed = host.close_window(other); !closed) diag::err("Failed to close window: {}", closed.error());
  }
  host.exit(0);
}

void on_run_event(Application& app, framework::RunEventKind event) {
  // A running duplicate scan stops and stores its last batch, a similar-image scan stops, and a
  // face indexing job stops after its current image, before the program ends.
  if (event == framework::RunEventKind::Exit) {
    if (auto services = app.states().try_get<cmds::Services>()) {
      if (services->dedup) services->dedup->shutdown();
      if (services->similar) services->similar->shutdown();
      if (services->face_index) services->face_index->shutdown();
    }
  }
  auto* analytics = app.plugin<framework::AnalyticsPlugin>();
  if (!analytics) return;
  if (event == framework::RunEventKind::Ready) {
    analytics->track("app_started");
  } else if (event == framework::RunEventKind::Exit) {
    analytics->track("app_exited");
    analytics->flush(std::chrono::seconds(2));
  }
}

}  // namespace vyx::app
