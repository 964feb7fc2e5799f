// The image-search commands: the state of the models, the choice of the text model, the
// embedding of one file and the search by text or example (t_ai/search). The models are loaded
// on the blocking pool and the main thread only ever tries their lock. The library-bound two
// compare the library they were sent for (or, without one, the library current when the call
// arrives) with the current one and answer "Library changed" when they differ.
#include <mutex>

#include "t_ai/download/model_download.hpp"
#include "t_ai/embeddings/embed_file.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/search/search_similar.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/records/image_search_params.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/states/ai_state.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_startup/startup_state.hpp"

namespace vyx::cmds {

namespace {

struct ImageSearchModelStatus {
  std::int64_t active_model = 0;
  bool multilingual_available = false;
};

}  // namespace
}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::ImageSearchModelStatus> {
  using T = vyx::cmds::ImageSearchModelStatus;
  static constexpr std::string_view name = "ImageSearchModelStatus";
  static constexpr auto fields = std::make_tuple(required("activeModel", &T::active_model),
                                                 required("multilingualAvailable", &T::multilingual_available));
};

namespace vyx::cmds {

namespace {

// What the blocking bodies work with, kept alive by the work itself.
struct AiWork {
  Services services;
  std::shared_ptr<startup::StartupState> startup;

  ai::AiContext context() const { return {*services.onnx_runtime, *services.ai_state, *startup}; }
};

Result<AiWork> ai_work(Call& call) {
  AiWork work{services_of(call), call.state<startup::StartupState>()};
  if (!work.services.ai_state) work.services.ai_state = call.state<AiState>();
  if (!work.services.onnx_runtime || !work.services.ai_state || !work.startup)
    return fail("Image search is not available");
  return work;
}

// The library the call is for: the one it names, else the one current now.
Result<std::string> expected_library(const std::optional<std::string>& library_id) {
  if (library_id) return *library_id;
  return config::load_current_library_id();
}

ImageSearchModelStatus model_status(AiState& state) {
  std::lock_guard lock(state.mutex);
  auto [variant, available] = ai::model_variant_status(state);
  return {static_cast<std::int64_t>(variant), available};
}

}  // namespace

VYX_COMMAND_BODIES(ai) {
  // Never waits: a load, a text encoding or an embedding holds the lock.
  bodies.on("check_ai_status", [](Call&, State<AiState> state) -> std::string {
    std::unique_lock lock(state->mutex, std::try_to_lock);
    if (!lock) return "AI Models Loading or Busy";
    return state->models_loaded() ? "AI Models Loaded" : "AI Engine Initialized (Models Not Loaded)";
  });

  bodies.on("get_image_search_model_status", [](Call& call) {
    return call.blocking([work = ai_work(call)]() -> Result<ImageSearchModelStatus> {
      if (!work) return std::unexpected(work.error());
      return model_status(*work->services.ai_state);
    });
  });

  bodies.on("set_image_search_model", [](Call& call, std::int64_t model) {
    return call.blocking([work = ai_work(call), model]() -> Result<ImageSearchModelStatus> {
      if (!work) return std::unexpected(work.error());
      VYX_TRY_STATUS(ai::load_ai_models(work->context(), true, model));
      return model_status(*work->services.ai_state);
    });
  });

  // The job blocks on libcurl and the disk: it runs on the blocking pool, its events go to
  // every window.
  bodies.on("download_multilingual_image_search_model", [](Call& call) {
    return call.blocking([work = ai_work(call), sink = call.event_text_sink()]() -> Status {
      if (!work) return std::unexpected(work.error());
      if (!work->services.model_downloads) return fail("Image search is not available");
      ai::DownloadJob job{work->services.model_downloads, work->services.ai_state.get(),
                          work->services.onnx_runtime.get(), [&sink](const ai::DownloadProgress& p) {
                            sink("image_search_model_download_progress", json::dump(p), std::nullopt);
                          }};
      return ai::download_multilingual_model(job);
    });
  });

  // Answers without waiting for the job, which stops at its next check.
  bodies.on("cancel_multilingual_image_search_model_download", [](Call& call) {
    return call.blocking([downloads = services_of(call).model_downloads]() -> Status {
      if (!downloads) return fail("Image search is not available");
      return ai::cancel_multilingual_model_download(*downloads);
    });
  });

  bodies.on("generate_embedding", [](Call& call, std::int64_t file_id, std::optional<std::string> library_id) {
    return call.blocking([work = ai_work(call), file_id, expected = expected_library(library_id)]() -> Result<std::string> {
      if (!work) return std::unexpected(work.error());
      if (!expected) return std::unexpected(expected.error());
      VYX_TRY_STATUS(ai::load_ai_models(work->context(), false, 0));
      VYX_TRY(auto held, config::hold_current_library(*expected));
      return ai::embed_file(*work->services.ai_state, file_id);
    });
  });

  bodies.on("search_similar_images", [](Call& call, ImageSearchParams params, std::optional<std::string> library_id) {
    ai::SearchRequest request{std::move(params.search_text), params.file_id, params.threshold, params.file_type};
    return call.blocking([work = ai_work(call), request = std::move(request),
                          expected = expected_library(library_id)]() -> Result<std::vector<db::AFile>> {
      if (!work) return std::unexpected(work.error());
      if (!expected) return std::unexpected(expected.error());
      ai::SearchContext ctx{work->context(), work->services.search_copy.get()};
      return ai::search_similar_blocking(ctx, request, *expected);
    });
  });
}

}  // namespace vyx::cmds
