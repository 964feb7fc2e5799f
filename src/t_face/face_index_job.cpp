/*
 * Indexes the faces of a library in one background job at a time. FaceIndexJobs::start claims the
 * running flag, resets the shared cancel and progress state and starts the thread. There Job::run
 * loads the models, detects and stores image by image, and clusters the result. Library reads and
 * writes go through one binding, and run asks it after these steps whether the library has
 * changed, ending the job if so. Ending reports the outcome and releases the running flag, so it
 * must outlive the Job.
 */
#include "t_face/face_index_job.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "t_ai/embeddings/blob.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_cluster/cluster_faces.hpp"
#include "t_face/detect_original.hpp"
#include "t_face/face_frame.hpp"
#include "t_image/decode.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/library_binding.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::face {

namespace fs = std::filesystem;

namespace {

// Marks 1 and 2 both take an image out of this list, so a job that was stopped resumes with what
// is left. Width and height must be present because they are read as plain integers and define the
// stored frame of the boxes.
constexpr std::string_view kCandidatesSql =
    "SELECT a.id, f.path || '/' || a.name as file_path, a.width, a.height, a.e_orientation\n"
    "            FROM afiles a\n"
    "            JOIN afolders f ON a.folder_id = f.id\n"
    "            WHERE a.file_type = 1\n"
    "            AND (a.has_faces IS NULL OR a.has_faces = 0)\n"
    "            AND a.width IS NOT NULL AND a.height IS NOT NULL\n"
    "            ORDER BY a.id";

struct CandidateRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t width = 0, height = 0;
  std::optional<std::int64_t> orientation;
};

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(s.count(), 0);
}

// JSON has no NaN or infinity, so those are written as 0. The float is widened to double first,
// and the digits are the shortest that give that double back: 0.1f becomes 0.10000000149011612.
// The buffer has room for the longest such text.
void shortest(std::string& out, float v) {
  if (!std::isfinite(v)) v = 0.0f;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
  out.append(buf, r.ptr);
}

bool is_cancelled(cmds::FaceIndexCancellation& c) {
  std::lock_guard lock(c.mutex);
  return c.cancelled;
}

void clear_running(cmds::FaceIndexingStatus& status) {
  std::lock_guard lock(status.mutex);
  status.running = false;
}

std::string progress_json(const cmds::FaceIndexProgress& p) { return json::dump(p); }

// The job's one end: the finishing event once, then the running flag cleared, whatever path
// leads here (an early return or an exception included).
class Ending {
 public:
  Ending(const FaceIndexStates& s, const FaceIndexEnv& e) : s_(s), e_(e) {}
  // Reached without a report only when a path through the job sent none; the listener still hears
  // of an end and a new job can start.
  ~Ending() {
    if (!sent_) send(0, 0, false, std::string("Face indexing stopped unexpectedly"));
  }
  void send(std::uint64_t faces, std::uint64_t persons, bool cancelled, std::optional<std::string> error = {}) {
    if (sent_) return;
    // The first report wins, so a later call from the exception handler or the destructor does
    // nothing.
    sent_ = true;
    if (e_.emit) e_.emit("face_index_finished", finished_payload(faces, persons, cancelled, error));
    // The flag is cleared after the event, so no new job gets past start before this one has
    // announced its end.
    clear_running(*s_.status);
  }

 private:
  const FaceIndexStates& s_;
  const FaceIndexEnv& e_;
  bool sent_ = false;
};

struct Detected {
  FaceDetection detection;
  bool from_thumbnail = false;
};

class Job {
 public:
  Job(float epsilon, const FaceIndexStates& s, const FaceIndexEnv& e, Ending& end)
      : epsilon_(epsilon), s_(s), e_(e), end_(end) {}

  void run() {
    auto db_path = db::current_db_path();
    if (!db_path) return start_failed("Failed to get unprocessed files: {}", db_path.error());
    db::LibraryBinding binding(*db_path);
    // The member points at a local of this method and is valid only while run is on the stack; the
    // same holds for pass_ below.
    binding_ = &binding;

    {
      // The models' lock is held for the whole load and released before the loop, which takes it
      // again for each image.
      std::lock_guard lock(s_.models->mutex);
      // A loader in the environment replaces the built-in one, but only when a runtime is present;
      // without one the job ends here.
      auto loaded = e_.onnx ? (e_.load_models ? e_.load_models(*e_.onnx, *s_.models) : load_face_models(*e_.onnx, *s_.models))
                            : Status(fail("ONNX Runtime is not available"));
      if (!loaded) return start_failed("Failed to load face models: {}", loaded.error());
    }

    std::uint64_t processed = 0, stored = 0;
    auto counted = binding.run([&]() -> Status {
      VYX_TRY(auto c, db::open_pooled_connection());
      // Images already marked count as done. With 40 marked and 60 waiting, the total is 100 and
      // the first image handled is number 41.
      processed = sqlite::query_value<std::int64_t>(*c, "SELECT COUNT(*) FROM afiles WHERE has_faces > 0 AND file_type = 1")
                      .value_or(0);
      stored = sqlite::query_value<std::int64_t>(*c, "SELECT COUNT(*) FROM faces").value_or(0);
      return ok();
    });
    // Failed counts are not fatal: the progress then starts from whatever was read, or zero. A
    // changed library does end the job.
    if (!counted) {
      if (binding.changed()) return library_changed();
      diag::err("Failed to get stats: {}", counted.error());
    }

    auto rows = binding.run([&]() -> Result<std::vector<CandidateRow>> {
      VYX_TRY(auto c, db::open_pooled_connection());
      VYX_TRY(sqlite::Statement st, c->prepare(kCandidatesSql));
      return sqlite::collect<CandidateRow>(st, [](const sqlite::Row& r) -> Result<CandidateRow> {
        CandidateRow row;
        VYX_TRY(row.id, r.get<std::int64_t>(0));
        VYX_TRY(row.path, r.get<std::string>(1));
        VYX_TRY(row.width, r.get<std::int64_t>(2));
        VYX_TRY(row.height, r.get<std::int64_t>(3));
        VYX_TRY(row.orientation, r.get<std::optional<std::int64_t>>(4));
        return row;
      });
    });
    if (!rows) {
      if (binding.changed()) return library_changed();
      return start_failed("Failed to get unprocessed files: {}", rows.error());
    }

    total_ = processed + rows->size();
    faces_found_ = stored;
    set_progress(processed, "indexing");

    // One connection serves the marks and face rows of the entire loop, so it is opened before the
    // first image.
    auto pass = binding.run([]() { return db::open_pooled_connection(); });
    if (!pass) {
      if (binding.changed()) return library_changed();
      return start_failed("Failed to open DB connection for face indexing: {}", pass.error());
    }
    pass_ = &*pass;

    std::uint64_t counter = processed;
    for (const CandidateRow& row : *rows) {
      ++counter;
      // Cancelling takes effect between images, so the one in work is completed first. Faces
      // stored so far stay, and clustering is skipped.
      if (is_cancelled(*s_.cancel)) return end_.send(faces_found_, 0, true);
      const auto handled = process(row);
      // This comes before the progress report because a library change during the image makes its
      // outcome meaningless.
      if (binding.changed()) return library_changed();
      // From 40 of 100 the reports come at 50, 60 and so on to 100. An image left unmarked sends
      // none, even on a multiple of ten.
      if (handled && (counter == total_ || counter % 10 == 0)) set_progress(counter, "indexing");
    }

    {
      std::lock_guard lock(s_.progress->mutex);
      s_.progress->progress.phase = "clustering";
    }
    emit("face_index_progress", progress_json({total_, total_, faces_found_, "clustering"}));

    cluster::ClusterEnv cluster;
    cluster.epsilon = epsilon_;
    cluster.binding = &binding;
    // Clustering polls the same flag as the loop, so one cancel request stops either phase.
    cluster.cancelled = [this] { return is_cancelled(*s_.cancel); };
    cluster.emit = [this](std::string_view phase, std::uint64_t current, std::uint64_t total) {
      json::Ordered o;
      o["phase"] = phase;
      o["current"] = current;
      o["total"] = total;
      emit("cluster_progress", json::dump_value(o));
    };
    cluster.render = e_.render;
    // The raw pointer is only lent; the environment keeps ownership and outlives the call.
    cluster.random = e_.random.get();
    cluster.threads = e_.graph_threads;
    std::uint64_t persons = 0;
    if (auto clustered = cluster::cluster_faces(cluster)) {
      persons = *clustered;
    } else {
      if (binding.changed()) return library_changed();
      // A clustering failure is logged but not sent as an error: the stored faces remain valid,
      // and the job finishes with 0 persons.
      diag::err("Clustering failed: {}", clustered.error());
    }
    if (binding.changed()) return library_changed();
    end_.send(faces_found_, persons, is_cancelled(*s_.cancel));
  }

 private:
  template <class E>
  void start_failed(fmt::format_string<std::string&> text, E error) {
    // The log gets the message inside its text, while the event carries the bare message.
    std::string message = Error(std::move(error));
    diag::err(text, message);
    end_.send(0, 0, false, message);
  }

  void library_changed() {
    diag::err("Face indexing stopped: Library changed");
    // A library change is reported as a cancellation without an error text, with the faces counted
    // so far.
    end_.send(faces_found_, 0, true);
  }

  void emit(std::string_view event, std::string payload) {
    if (e_.emit) e_.emit(event, std::move(payload));
  }

  void set_progress(std::uint64_t current, const char* phase) {
    const cmds::FaceIndexProgress p{current, total_, faces_found_, phase};
    {
      std::lock_guard lock(s_.progress->mutex);
      s_.progress->progress = p;
    }
    // The event goes out after the lock is released, so a listener may read the shared progress
    // without a deadlock.
    emit("face_index_progress", progress_json(p));
  }

  // One image; whether it was handled (marked), which is when progress may follow it.
  bool process(const CandidateRow& row) {
    std::optional<cache::AThumb> thumb;
    const bool bound = binding_->run_void([&] {
      auto r = cache::get_thumbnail_row(row.id);
      if (r && *r && (*r)->has_bytes()) thumb = std::move(**r);
    });
    if (!bound) return false;
    const fs::path path = row.path;
    // With neither a thumbnail nor local content there is nothing to look at. The image stays
    // unmarked, so a later job tries it again.
    if (!thumb && utils::is_cloud_only_path(path)) return false;

    // A placeholder that the detection below replaces; it is declared here so that the result
    // outlives the lock.
    Result<Detected> found = fail("");
    {
      // The lock covers detection only. The thumbnail read and the database writes stay outside
      // it, so other users of the models wait for one image at most. The hook runs with the lock
      // held.
      std::lock_guard lock(s_.models->mutex);
      if (e_.before_detection) e_.before_detection(row.id);
      found = detect(row, path, thumb);
    }
    if (!found) {
      // A failure on a file that is not on the disk may pass, so it stays unmarked. A local file
      // that fails is marked 2, which keeps later jobs from trying it again.
      if (!utils::is_local_regular_file(path)) return false;
      diag::err("Failed to process image {}: {}", row.path, found.error());
      binding_->run_void([&] {
        if (auto s = set_has_faces(row.id, 2); !s)
          diag::err("Failed to mark unreadable file {} as skipped: {}", row.id, s.error());
      });
      return true;
    }
    store(row, *found);
    return true;
  }

  Result<Detected> detect(const CandidateRow& row, const fs::path& path, const std::optional<cache::AThumb>& thumb) {
    // The thumbnail comes first, and the original is used only if decoding or detection on it
    // fails. A thumbnail on which no face is found is a success, so the original is not searched
    // then.
    if (thumb) {
      if (auto picture = image::decode_image(*thumb->thumb_data)) {
        if (auto d = detect_and_embed_faces(*s_.models, *picture)) return Detected{std::move(*d), true};
      }
    }
    (void)row;
    VYX_TRY(FaceDetection d, detect_faces_in_original(path, *s_.models));
    // The flag travels with the result because boxes from the original already lie in the stored
    // frame, while those from a thumbnail must be turned back and scaled.
    return Detected{std::move(d), false};
  }

  Status set_has_faces(std::int64_t file_id, int value) {
    VYX_TRY_STATUS(sqlite::execute(**pass_, "UPDATE afiles SET has_faces = ?1 WHERE id = ?2", value, file_id));
    return ok();
  }

  // The mark and the faces of one image in one short transaction on the pass connection: a
  // crash leaves the image whole or unmarked. A failing insert fails its statement only.
  void store(const CandidateRow& row, const Detected& found) {
    // The same clamp and extension rule as in the portrait code, so a box is read back with the
    // orientation it was written with.
    const auto o = static_cast<std::uint32_t>(std::clamp<std::int64_t>(row.orientation.value_or(1), 0, 9));
    const std::string extension = fs::path(row.path).extension().string();
    const auto [w0, h0] = stored_frame_size(static_cast<std::uint32_t>(row.width), static_cast<std::uint32_t>(row.height),
                                            o, extension);
    binding_->run_void([&] {
      auto tx = db::begin_transaction(*pass_);
      // 1 means faces were found, 2 that the image is done without any. Both count as processed in
      // the next job's total.
      if (auto s = set_has_faces(row.id, found.detection.faces.empty() ? 2 : 1); !s)
        diag::err("Failed to mark file {} as scanned: {}", row.id, s.error());
      const std::int64_t created = now_seconds();
      for (const DetectedFace& f : found.detection.faces) {
        FaceBox box{f.x, f.y, f.width, f.height};
        if (found.from_thumbnail)
          box = thumbnail_box_to_stored(box, found.detection.width, found.detection.height,
                                        thumbnail_orientation(o, extension), w0, h0);
        auto inserted = sqlite::execute(**pass_,
                                        "INSERT INTO faces (file_id, bbox, embedding, created_at) VALUES (?1, ?2, ?3, ?4)",
                                        row.id, face_box_json(f.score, box.x, box.y, box.width, box.height),
                                        sqlite::Value{ai::embedding_to_blob(f.embedding)}, created);
        if (!inserted) {
          diag::err("Failed to store face: {}", inserted.error());
          // One face that cannot be stored does not stop the others, and the count below covers
          // only rows that went in.
          continue;
        }
        ++faces_found_;
      }
      if (tx) {
        if (auto s = tx->commit(); !s) diag::err("Failed to mark file {} as scanned: {}", row.id, s.error());
      }
    });
  }

  float epsilon_;
  const FaceIndexStates& s_;
  const FaceIndexEnv& e_;
  Ending& end_;
  db::LibraryBinding* binding_ = nullptr;
  // Set before the first image is processed; the writing methods dereference it without a check.
  db::PooledConnection* pass_ = nullptr;
  // The face count starts from the rows already in the table, so events report the library's total
  // and not just this job's share.
  std::uint64_t total_ = 0, faces_found_ = 0;
};

}  // namespace

// The member names must stay as they are: the portrait code parses x, y, width and height from
// this text, and its SQL reads width and height by name to find the largest face.
std::string face_box_json(float confidence, float x, float y, float width, float height) {
  std::string out = "{\"confidence\":";
  shortest(out, confidence);
  out += ",\"height\":";
  shortest(out, height);
  out += ",\"width\":";
  shortest(out, width);
  out += ",\"x\":";
  shortest(out, x);
  out += ",\"y\":";
  shortest(out, y);
  out += '}';
  return out;
}

std::string finished_payload(std::uint64_t total_faces, std::uint64_t total_persons, bool cancelled,
                             const std::optional<std::string>& error) {
  json::Ordered o;
  o["total_faces"] = total_faces;
  o["total_persons"] = total_persons;
  o["cancelled"] = cancelled;
  // The key is left out when there is no error, so its presence alone tells a failed job from a
  // finished or cancelled one.
  if (error) o["error"] = *error;
  return json::dump_value(o);
}

void run_face_index_job(float epsilon, const FaceIndexStates& states, const FaceIndexEnv& env) {
  // Declared outside the try block so that the handler can still report through it after the Job
  // is gone.
  Ending end(states, env);
  try {
    Job(epsilon, states, env, end).run();
  } catch (const std::exception& e) {
    diag::err("Face indexing failed: {}", e.what());
    end.send(0, 0, false, std::string(e.what()));
  }
}

Status FaceIndexJobs::start(float epsilon, FaceIndexStates states, FaceIndexEnv env) {
  {
    // Test and claim happen under one lock, so of two simultaneous calls only one goes on. The
    // loser returns before it can reset the cancel flag or progress of the running job.
    std::lock_guard lock(states.status->mutex);
    if (states.status->running) return fail("Face indexing is already running");
    states.status->running = true;
  }
  {
    std::lock_guard lock(states.cancel->mutex);
    // Reset before the thread starts; a reset made later could wipe out a cancel request meant for
    // this job.
    states.cancel->cancelled = false;
  }
  {
    std::lock_guard lock(states.progress->mutex);
    states.progress->progress = cmds::FaceIndexProgress{};
  }
  {
    std::lock_guard lock(mutex_);
    // Kept so that shutdown can reach the flag of the latest job.
    cancel_ = states.cancel;
  }
  auto started = thread_.start([epsilon, states, env = std::move(env)] { run_face_index_job(epsilon, states, env); });
  if (!started) {
    // No thread means no Ending, so the claim on the running flag must be given back here or every
    // later start would be refused.
    clear_running(*states.status);
    return fail(started.error());
  }
  return ok();
}

// Asks the job to stop and waits for its thread. The flag must be set before the join, or the wait
// would last until the whole library is done. The pointer is copied first so that the member lock
// is not held while waiting; it is null if no job was ever started.
void FaceIndexJobs::shutdown() {
  std::shared_ptr<cmds::FaceIndexCancellation> cancel;
  {
    std::lock_guard lock(mutex_);
    cancel = cancel_;
  }
  if (cancel) {
    std::lock_guard lock(cancel->mutex);
    cancel->cancelled = true;
  }
  thread_.join();
}

}  // namespace vyx::face
