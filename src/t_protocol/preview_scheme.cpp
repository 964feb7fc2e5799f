/*
 * Answers a request for a file's picture through a chain of asynchronous steps. The URL is parsed
 * and the viewer registered at once; a task then loads the file's record, and `decide` picks a
 * branch: bytes in memory, the editor's input, the pair's companion, a RAW preview or the file's
 * own bytes. Blocking work goes to the pool, and its `.then` continuation carries the shared job
 * on. A RAW preview passes stat, per-key lock, memory, cache file, size-class semaphore and making
 * in that order, so an overlapping request can reuse the first one's result.
 */
#include "t_protocol/preview_scheme.hpp"

#include <array>
#include <memory>
#include <shared_mutex>

#include "core/runtime.hpp"
#include "core/semaphore.hpp"
#include "t_cache_storage/image_sniff.hpp"
#include "t_cache_storage/media_formats.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_config/library_ops.hpp"
#include "t_protocol/preview_sources.hpp"
#include "t_protocol/raw_preview_key.hpp"
#include "t_protocol/recent_raw_previews.hpp"
#include "t_protocol/request_parts.hpp"
#include "t_protocol/responses.hpp"
#include "t_protocol/thumb_scheme.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::protocol {

namespace fs = std::filesystem;

namespace {

// One request on its way through the decisions; shared by the continuations of its steps.
struct PreviewJob {
  // Held by reference: the runtime has to outlive the job and its continuations.
  rt::Runtime& rt;
  PreviewRequestTarget target;
  RawViewerToken token;
  framework::SchemeResponder responder;
  std::shared_ptr<const PreviewSources> sources;
  // Filled once the file is looked up.
  db::AFile file{};
  std::optional<db::AFile> companion{};
  std::string pair_label{};

  // Dereferences without a check, so it may be called only after `decide` has turned away records
  // with no path.
  const std::string& path() const { return *file.file_path; }
  std::optional<std::string> companion_path() const {
    if (companion && companion->file_path && !companion->file_path->empty()) return companion->file_path;
    return std::nullopt;
  }
  void respond(framework::SchemeResponse r) { responder.respond(std::move(r)); }
  void not_found(std::string_view text) { respond(make_error_response(404, text)); }
};
using Job = std::shared_ptr<PreviewJob>;

// The RAW procedure's state: the per-key lock is held from before the memory lookup until the
// answer has been given.
struct RawStep {
  Job job;
  bool full_size = false;
  std::optional<fs::path> cache_file;
  // Empty until the per-key semaphore grants it; `give_up` can run before that and then releases a
  // default-made permit.
  rt::Permit lock;

  void answer(const RawPreviewImage& p) {
    job->respond(make_raw_preview_response(p.bytes, p.source, p.embedded_unavailable, job->pair_label));
    lock.release();
  }
  void give_up() {
    job->not_found(kRawPreviewNotFound);
    lock.release();
  }
  // Remembers first and lets `answer` release the lock last, so the next holder of the same key
  // finds the preview in memory, unless `remember_raw_preview` declined it.
  void remember_and_answer(std::shared_ptr<const RawPreviewImage> p) {
    remember_raw_preview({p, cache_file, job->path(), job->target.raw, full_size});
    answer(*p);
  }
};
using Raw = std::shared_ptr<RawStep>;

// The index must be below `kRawPreviewLockCount`; it is not checked here. Two different keys may
// share a lock, which makes one wait for the other but mixes no results, since lookups compare the
// key itself.
rt::AsyncSemaphore& raw_preview_lock(std::size_t index) {
  static const auto locks = [] {
    std::array<std::unique_ptr<rt::AsyncSemaphore>, kRawPreviewLockCount> a;
    for (auto& l : a) l = std::make_unique<rt::AsyncSemaphore>(1);
    return a;
  }();
  return *locks[index];
}

bool is_raw_file(const db::AFile& f) { return f.file_type == utils::kKindRaw; }

void make_raw_preview(Raw step) {
  raw_preview_semaphore(step->full_size).acquire(step->job->rt, [step](Result<rt::Permit> permit) mutable {
    // The wait for the size class can be long, so the token is checked again. This is the last
    // check: once the making is spawned, a newer request of the viewer no longer stops it.
    if (!permit || !supersede_raw_preview(step->job->token)) return step->give_up();
    Job job = step->job;
    job->rt
        .spawn_blocking([sources = job->sources, path = job->path(), cache_file = step->cache_file,
                         raw = job->target.raw, full = step->full_size, permit = std::move(*permit)]() mutable {
          // The permit goes with the work: the next preview of this size class starts as soon
          // as this one is made, not when its answer has been sent.
          return sources->make_raw_preview_blocking(path, cache_file, std::move(permit), raw, full);
        })
        .then(job->rt, [step](Result<Result<RawPreviewImage>> made) {
          // The outer Result belongs to the spawned task, the inner one to the making itself; both
          // must hold a value before the double dereference below.
          if (!made || !*made) return step->give_up();
          step->remember_and_answer(std::make_shared<const RawPreviewImage>(std::move(**made)));
        });
  });
}

// Under the per-key lock: memory, then the cache file, then making it.
void raw_preview_under_lock(Raw step) {
  Job job = step->job;
  // Checked after the wait for the lock: a superseded request gives up even if its preview is
  // already in memory, and passes the lock on.
  if (!supersede_raw_preview(job->token)) return step->give_up();
  if (auto remembered = find_recent_raw_preview(job->path(), job->target.raw, step->full_size))
    return step->answer(*remembered);
  // Without a cache folder there is no file to read, and the making step gets the same empty path.
  if (!step->cache_file) return make_raw_preview(step);
  job->rt.spawn_blocking([sources = job->sources, file = *step->cache_file] { return sources->read_raw_preview_cache(file); })
      .then(job->rt, [step](Result<std::optional<RawPreviewImage>> read) {
        // A failed task ends the request, while an empty optional is only a cache miss and leads
        // on to making the preview, still under the same lock.
        if (!read) return step->give_up();
        if (!*read) return make_raw_preview(step);
        step->remember_and_answer(std::make_shared<const RawPreviewImage>(std::move(**read)));
      });
}

void raw_preview(Job job) {
  auto step = std::make_shared<RawStep>();
  step->job = job;
  step->full_size = job->target.full_size;
  // Size and modification time go into the cache key, so a changed file gets another cache file
  // name instead of its old preview. The stat comes before the lock because that name is needed
  // under it.
  job->rt.spawn_blocking([path = job->path()] { return cache::read_file_size_and_mtime(path); })
      .then(job->rt, [step](Result<Result<std::pair<std::uint64_t, std::uint64_t>>> stat) {
        if (!stat || !*stat) return step->give_up();
        Job job = step->job;
        auto [size, mtime_ms] = **stat;
        step->cache_file =
            raw_preview_cache_file(raw_preview_key_text(job->path(), size, mtime_ms, job->target.raw, step->full_size));
        // Leaves out size and time, unlike the cache key: requests for one path, option set and
        // size class queue together even if the file changed between them.
        auto lock_key = raw_preview_lock_key_text(job->path(), job->target.raw, step->full_size);
        raw_preview_lock(raw_preview_lock_index(lock_key)).acquire(job->rt, [step](Result<rt::Permit> lock) {
          if (!lock) return step->give_up();
          // The permit moves into the shared step because the work under it spans several
          // continuations; kept in this lambda, it would not last beyond the first of them.
          step->lock = std::move(*lock);
          raw_preview_under_lock(step);
        });
      });
}

// Rules 7 and 8: the file itself.
void own_preview(Job job) {
  // Only RAW files take the route with locks and remembered previews; other kinds are resolved
  // anew for each request.
  if (is_raw_file(job->file)) return raw_preview(job);
  job->rt.spawn_blocking([sources = job->sources, path = job->path(), raw = job->target.raw] {
       return sources->resolve_preview_source(path, raw);
     })
      .then(job->rt, [job](Result<Result<Bytes>> bytes) {
        if (!bytes || !*bytes) return job->not_found(kPreviewNotFound);
        job->respond(make_image_response(std::move(**bytes)));
      });
}

// Runs without a pool task because the lookups only touch memory. With pairs preferred the
// companion's bytes win, and the file's own are the fallback.
void cached_only(Job job) {
  std::optional<Bytes> bytes;
  if (job->target.raw.prefer_pair)
    if (auto companion = job->companion_path()) bytes = job->sources->get_cached_preview_bytes(*companion, job->target.raw);
  if (!bytes) bytes = job->sources->get_cached_preview_bytes(job->path(), job->target.raw);
  auto response = bytes ? make_image_response(std::move(*bytes)) : make_error_response(404, kCachedPreviewNotFound);
  // Set on hits and misses alike, as memory changes from moment to moment: a stored 404 would hide
  // a preview finished a little later.
  response.set_header("Cache-Control", "no-store");
  job->respond(std::move(response));
}

void for_editing(Job job) {
  job->rt.spawn_blocking([sources = job->sources, path = job->path()] { return sources->load_editable_image_sync(path); })
      .then(job->rt, [job](Result<Result<std::optional<Bytes>>> bytes) {
        // Three layers can be empty: the task, the loading, and the optional, which holds nothing
        // for layered documents. All end in the same 404.
        if (!bytes || !*bytes || !**bytes) return job->not_found(kEditablePreviewNotFound);
        job->respond(make_image_response(std::move(***bytes)));
      });
}

// After the lookup, in the decision order; the first rule that answers ends the request.
void decide(Job job) {
  if (!job->file.file_path || job->file.file_path->empty()) return job->not_found(kPreviewFilePathNotFound);
  // Tested before `for_editing`, so a request carrying both flags is answered from memory only.
  if (job->target.cached_only) return cached_only(job);
  if (job->target.for_editing) return for_editing(job);
  auto companion = job->companion_path();
  // Set before the branch below, so the RAW preview's response still carries the label when the
  // companion cannot be shown.
  if (companion) job->pair_label = cache::is_heif_extension(*companion) ? "HEIC" : "JPEG";
  if (!job->target.raw.prefer_pair || !companion) return own_preview(job);
  job->rt.spawn_blocking([sources = job->sources, path = *companion, raw = job->target.raw] {
       return sources->resolve_preview_source(path, raw);
     })
      .then(job->rt, [job](Result<Result<Bytes>> bytes) {
        // Bytes of no recognised image type count as a failed companion, although resolving them
        // succeeded.
        if (bytes && *bytes && cache::sniff_image_mime(**bytes) != "application/octet-stream")
          return job->respond(make_raw_preview_response(std::move(**bytes), "pair", false, job->pair_label));
        own_preview(job);  // the companion failed: the RAW itself is shown
      });
}

void handle_preview_request(Job job) {
  job->rt
      .spawn_blocking([t = job->target, sources = job->sources] {
        // Goes to the pool because it can wait for the library lock and reads the database.
        return protocol_file_pair_blocking(t.library_id, t.file_id, t.raw, t.cached_only, *sources);
      })
      .then(job->rt, [job](Result<Result<std::pair<db::AFile, std::optional<db::AFile>>>> found) {
        if (!found || !*found) return job->not_found(kPreviewFileNotFound);
        job->file = std::move((*found)->first);
        job->companion = std::move((*found)->second);
        decide(job);
      });
}

}  // namespace

// Function statics, so the limit is shared by all handlers in the process. With two semaphores, a
// slow full-size preview does not hold up display-size ones.
rt::AsyncSemaphore& raw_preview_semaphore(bool full_size) {
  static rt::AsyncSemaphore display(1), full(1);
  return full_size ? full : display;
}

// For example, "/lib/42" with "cachedOnly=true&rawViewerId=a" gives library "lib", file 42,
// `cached_only` set and viewer "a". An empty first segment means library "default".
PreviewRequestTarget parse_preview_request(std::string_view path, std::string_view query) {
  PreviewRequestTarget t;
  auto last = path.rfind('/');
  t.file_id = parse_signed(last == std::string_view::npos ? path : path.substr(last + 1)).value_or(0);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string_view first = path.substr(0, path.find('/'));
  t.library_id = first.empty() ? std::string("default") : std::string(first);
  t.raw = parse_raw_display_query(query);
  // Flags must match to the letter: "cachedOnly=1" leaves the flag false. The first "rawViewerId="
  // (12 characters) wins, and an empty value after it still counts as a viewer.
  for (auto piece : split_parts(query, '&')) {
    if (piece == "cachedOnly=true") t.cached_only = true;
    else if (piece == "forEditing=true") t.for_editing = true;
    else if (piece == "rawFullSize=true") t.full_size = true;
    else if (piece.starts_with("rawViewerId=") && !t.viewer_id) t.viewer_id = std::string(piece.substr(12));
  }
  return t;
}

Result<std::pair<db::AFile, std::optional<db::AFile>>> protocol_file_pair_blocking(const std::string& library_id,
                                                                                  std::int64_t file_id,
                                                                                  const image::RawDisplayOptions& raw,
                                                                                  bool cached_only,
                                                                                  const PreviewSources& sources) {
  // Held across both lookups, so that an exclusive holder of this lock cannot get in between the
  // file's record and its companion's.
  std::shared_lock lock(config::library_lock());
  VYX_TRY(db::AFile file, load_requested_file(library_id, file_id));
  std::optional<db::AFile> companion;
  if (!raw.prefer_pair) {
  } else if (cached_only) {
    // Memory lookups decide nothing about the partner's file: the stored link is enough.
    if (file.media_subtype == "raw_jpeg_pair" && file.live_photo_video_id)
      if (auto partner = db::load_file(*file.live_photo_video_id); partner && *partner) companion = std::move(**partner);
  } else {
    companion = sources.find_raw_pair_companion(file_id, raw);
  }
  return std::pair{std::move(file), std::move(companion)};
}

void handle_preview_scheme_request(rt::Runtime& rt, std::shared_ptr<const PreviewSources> sources,
                                   const framework::SchemeRequest& request, framework::SchemeResponder responder) {
  PreviewRequestTarget target = parse_preview_request(request.path, request.query);
  // The viewer is registered before the id is judged: a bad request still supersedes older ones.
  RawViewerToken token = target.viewer_id ? register_raw_viewer_request(*target.viewer_id) : nullptr;
  if (target.file_id <= 0) return responder.respond(make_error_response(400, kInvalidFileId));
  // The job owns the viewer token, so the token stays alive until the last continuation lets go of
  // the job; the viewer registry relies on that to tell running requests from ended ones.
  auto job = std::make_shared<PreviewJob>(
      PreviewJob{rt, std::move(target), std::move(token), std::move(responder), std::move(sources)});
  rt.spawn("preview", [job] { handle_preview_request(job); });
}

// `sources` must not be null, and its members must be filled, for instance by `completed()`:
// calling an empty `std::function` throws.
framework::SchemeHandler preview_scheme_handler(rt::Runtime& rt, std::shared_ptr<const PreviewSources> sources) {
  return [&rt, sources = std::move(sources)](const framework::SchemeRequest& request,
                                             framework::SchemeResponder responder) {
    // Copies the shared pointer, since the handler serves many requests and a move would leave it
    // empty after the first.
    handle_preview_scheme_request(rt, sources, request, std::move(responder));
  };
}

}  // namespace vyx::protocol
