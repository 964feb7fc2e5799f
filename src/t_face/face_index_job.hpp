// The face indexing job: every unprocessed image of the library it started in goes through
// detection (its stored thumbnail first, the original as the fallback), its faces are stored
// with the image's mark in one short transaction, and then the persons are rebuilt from all
// faces. It reports through `face_index_progress`, `cluster_progress` and, exactly once at every
// end, `face_index_finished`, and clears the running flag on every path.
//
// It runs on a thread of its own (`FaceIndexJobs`, owned by the program's services), inline and
// without yielding, so that hours of it never hold a worker of the asynchronous pool. After a
// library switch it writes nothing more and ends as cancelled.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_ai/ort/ort.hpp"
#include "t_cmds/states/face_index_states.hpp"
#include "t_dedup/scan_states.hpp"
#include "t_face/face_models.hpp"
#include "t_sqlite/faces/faces.hpp"

namespace vyx::face {

inline constexpr float kDefaultClusterEpsilon = 0.42f;

// The states the job shares with the commands.
struct FaceIndexStates {
  std::shared_ptr<FaceState> models;
  std::shared_ptr<cmds::FaceIndexCancellation> cancel;
  std::shared_ptr<cmds::FaceIndexingStatus> status;
  std::shared_ptr<cmds::FaceIndexProgressState> progress;
};

struct FaceIndexEnv {
  std::shared_ptr<ai::ort::Environment> onnx;
  // Every event, its payload as JSON text.
  std::function<void(std::string_view event, std::string payload_json)> emit;
  faces::FaceCropRenderer render;
  // The models' loading (the resource folder's by default; tests name a folder).
  std::function<Status(ai::ort::Environment&, FaceState&)> load_models;
  // Called with the `FaceState` lock held before each image's detection (tests hold it there).
  std::function<void(std::int64_t file_id)> before_detection;
  std::shared_ptr<std::mt19937_64> random;  // none: seeded from the system's random device
  unsigned graph_threads = 0;
};

void run_face_index_job(float epsilon, const FaceIndexStates& states, const FaceIndexEnv& env);

// The `face_index_finished` payload.
std::string finished_payload(std::uint64_t total_faces, std::uint64_t total_persons, bool cancelled,
                             const std::optional<std::string>& error = std::nullopt);
// A face's `bbox` text: {"confidence","height","width","x","y"}, each single value widened to
// double and written in its shortest round-trip form, without spaces.
std::string face_box_json(float confidence, float x, float y, float width, float height);

// The job's thread, owned by the services: a start joins the previous job first (it has
// cleared its running flag, so it is at its last event); the program's end cancels and joins.
struct FaceIndexJobs {
  FaceIndexJobs() = default;
  ~FaceIndexJobs() { shutdown(); }
  FaceIndexJobs(const FaceIndexJobs&) = delete;
  FaceIndexJobs& operator=(const FaceIndexJobs&) = delete;

  // Sets the flag under the status lock (refused with "Face indexing is already running"),
  // clears cancel, resets the progress and starts the job; a thread that cannot be made clears
  // the flag again and sends the job's finishing event.
  Status start(float epsilon, FaceIndexStates states, FaceIndexEnv env);
  void shutdown();

 private:
  std::mutex mutex_;
  std::shared_ptr<cmds::FaceIndexCancellation> cancel_;
  dedup::ScanThread thread_;
};

}  // namespace vyx::face
