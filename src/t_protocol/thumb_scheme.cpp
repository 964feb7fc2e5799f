/*
 * Answers thumbnail requests in up to two steps. The URL is parsed into a target, then a lookup
 * task tries the stored thumbnail; on a miss, or at once for a repair request, a second task waits
 * for a semaphore permit and gets or generates the image. Both blocking steps hold the library
 * lock shared and check that the library in the URL is still current. One shared responder is
 * passed along the chain, and each path through it ends in a single response.
 */
#include "t_protocol/thumb_scheme.hpp"

#include <memory>
#include <shared_mutex>

#include "core/runtime.hpp"
#include "core/semaphore.hpp"
#include "t_cache_storage/thumbnail_failures.hpp"
#include "t_cache_storage/thumbnail_generation.hpp"
#include "t_cache_storage/thumbnail_lookup.hpp"
#include "t_cache_storage/thumbnail_semaphore.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_protocol/request_parts.hpp"
#include "t_protocol/responses.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::protocol {

namespace {

bool is_raw(const db::AFile& f) { return f.file_type == utils::kKindRaw; }

void answer(framework::SchemeResponder& responder, ThumbAnswer a) {
  responder.respond(a.no_cache ? make_no_cache_image_response(std::move(a.bytes)) : make_image_response(std::move(a.bytes)));
}

using Responder = std::shared_ptr<framework::SchemeResponder>;

// Waits for a permit without blocking, then runs the blocking step and answers from its result.
// The runtime is captured by reference, so it must outlive the queued callbacks.
void generate_step(rt::Runtime& rt, cache::SharedThumbnailEnv env, ThumbRequestTarget target, Responder responder,
                   std::optional<db::AFile> known = std::nullopt) {
  cache::get_thumbnail_request_semaphore().acquire(
      rt, [&rt, env = std::move(env), target = std::move(target), responder,
           known = std::move(known)](Result<rt::Permit> permit) mutable {
        // No permit means that no work was started, hence 503 and not 404.
        if (!permit) return responder->respond(make_error_response(503, kThumbnailQueueClosed));
        // The permit moves into the task and on into the blocking call, so the slot stays taken
        // while the image is being made.
        rt.spawn_blocking([env, target, permit = std::move(*permit), known = std::move(known)]() mutable {
            return protocol_thumb_blocking(*env, target, std::move(permit), std::move(known));
          })
            .then(rt, [responder](Result<Result<std::optional<ThumbAnswer>>> r) {
              // Three layers are checked in turn: whether the task ran, whether the step
              // succeeded, and whether it produced a thumbnail. A failure at any of them becomes
              // the same 404, including a changed library.
              if (r && *r && **r) return answer(*responder, std::move(***r));
              responder->respond(make_error_response(404, kThumbnailNotFound));
            });
      });
}

}  // namespace

image::RawDisplayOptions parse_raw_display_query(std::string_view query) {
  image::RawDisplayOptions o;
  for (auto piece : split_parts(query, '&')) {
    // Pieces must match exactly: "rawAutoBright=1" is ignored and leaves the default. The two
    // flags can only be switched on here, never off.
    if (piece == "rawPreviewMode=embedded") o.mode = image::RawPreviewMode::embedded;
    else if (piece == "rawPreviewMode=rendered") o.mode = image::RawPreviewMode::rendered;
    else if (piece == "rawAutoBright=true") o.auto_bright = true;
    else if (piece == "rawPairDisplay=jpeg") o.prefer_pair = true;
  }
  return o;
}

std::optional<ThumbRequestTarget> parse_thumb_request(std::string_view path, std::string_view query) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto pieces = split_parts(path, '/');
  ThumbRequestTarget t;
  t.library_id = pieces.empty() ? std::string("default") : std::string(pieces[0]);
  auto id = pieces.size() > 1 ? parse_signed(pieces[1]) : std::nullopt;
  // Ids start at 1 as far as a request goes, so "/lib/0" and "/lib/-3" are refused here along with
  // a missing id.
  if (!id || *id <= 0 || t.library_id.empty()) return std::nullopt;
  t.file_id = *id;
  bool sized = false;
  for (auto piece : split_parts(query, '&')) {
    // The first size that parses wins: "size=x&size=300&size=900" gives 300, since the bad piece
    // leaves `sized` false and the last one is skipped.
    if (!sized && piece.starts_with("size=")) {
      if (auto s = parse_unsigned32(piece.substr(5))) {
        // Out-of-range sizes are clamped, not refused: 10 becomes 64 and 5000 becomes 2048.
        t.size = std::clamp<std::uint32_t>(*s, 64, 2048);
        sized = true;
      }
    } else if (piece == "repair=true") {
      t.repair = true;
    }
  }
  t.raw = parse_raw_display_query(query);
  return t;
}

Result<ThumbLookupStep> protocol_file_lookup_blocking(const std::string& library_id, std::int64_t file_id) {
  // Held to the end of the function, so that code taking the lock exclusively cannot run between
  // the library check and the lookup.
  std::shared_lock lock(config::library_lock());
  VYX_TRY(db::AFile file, load_requested_file(library_id, file_id));
  VYX_TRY(cache::ThumbnailLookup found, cache::lookup_thumbnail(file, {}));
  // A record without bytes counts as a miss. The file row goes back with it, which saves the
  // second step from reading it again.
  if (!found.thumbnail || !found.thumbnail->has_bytes()) return ThumbLookupStep{std::nullopt, std::move(file)};
  return ThumbLookupStep{ThumbAnswer{std::move(*found.thumbnail->thumb_data), is_raw(file)}, std::nullopt};
}

Result<std::optional<ThumbAnswer>> protocol_thumb_blocking(const cache::ThumbnailEnv& env, const ThumbRequestTarget& t,
                                                           rt::Permit permit, std::optional<db::AFile> known) {
  std::shared_lock lock(config::library_lock());
  db::AFile file;
  if (known) {
    // Read by the lookup under the same library: only a switch meanwhile makes it stale.
    VYX_TRY(std::string current, config::load_current_library_id());
    if (current != t.library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
    file = std::move(*known);
  } else {
    VYX_TRY(file, load_requested_file(t.library_id, t.file_id));
  }
  // Read before the generation, which may replace the record; its id is compared with the new one
  // further down.
  VYX_TRY(auto before, cache::get_thumbnail_record(t.file_id));
  // A repair forces a new image only if the same file, size and options have not failed recently,
  // so repeated requests for a broken file do not redo the work each time.
  bool regenerate = t.repair && !cache::is_thumbnail_failure_recent(file, t.size, t.raw);
  cache::ThumbnailRequest r;
  r.file_id = t.file_id;
  r.path = file.file_path.value_or("");
  r.file_type = file.file_type.value_or(0);
  r.orientation = file.e_orientation.value_or(1);
  r.size = t.size;
  r.raw = t.raw;
  r.regenerate = regenerate;
  r.duration = file.duration;
  r.jpeg_only = t.repair;  // a repaired thumbnail is always encoded anew as JPEG
  VYX_TRY(auto made, cache::get_or_generate_thumbnail(env, r, &file));
  // An empty optional is a normal outcome, not an error: the file exists but has no usable
  // thumbnail.
  if (!made || made->error_code != 0 || !made->has_bytes()) return std::optional<ThumbAnswer>{};
  if (t.repair) {
    std::optional<std::int64_t> old_id = before ? before->first.id : std::nullopt;
    // True when a record appeared, vanished or changed its id. Going from id 7 to id 9 emits an
    // event; keeping id 7, or having no id before or after, does not.
    bool replaced = before.has_value() != made->id.has_value() || (before && old_id != made->id);
    if (replaced)
      env.emit({t.library_id, file.album_id, {t.file_id}, true, false});
  }
  return std::optional<ThumbAnswer>(ThumbAnswer{std::move(*made->thumb_data), is_raw(file)});
}

void handle_thumbnail_scheme_request(rt::Runtime& rt, cache::SharedThumbnailEnv env,
                                     const framework::SchemeRequest& request, framework::SchemeResponder responder) {
  auto target = parse_thumb_request(request.path, request.query);
  if (!target) return responder.respond(make_error_response(400, kInvalidFileId));
  // Shared because the callbacks below each need to hold the responder until one of them answers.
  auto shared = std::make_shared<framework::SchemeResponder>(std::move(responder));
  rt.spawn("thumb", [&rt, env = std::move(env), target = std::move(*target), shared]() mutable {
    // A repair skips the lookup, which would otherwise answer with the very thumbnail to be
    // replaced.
    if (target.repair) return generate_step(rt, std::move(env), std::move(target), shared);
    rt.spawn_blocking([library = target.library_id, id = target.file_id] {
        return protocol_file_lookup_blocking(library, id);
      })
        .then(rt, [&rt, env = std::move(env), target = std::move(target), shared](Result<Result<ThumbLookupStep>> r) mutable {
          if (r && *r && (*r)->answer) return answer(*shared, std::move(*(*r)->answer));
          // Any miss or failure goes on silently, with the record the lookup read when it read one.
          std::optional<db::AFile> known;
          // Stays empty when the lookup failed; the next step then reads the row itself and meets
          // the same checks.
          if (r && *r) known = std::move((*r)->file);
          generate_step(rt, std::move(env), std::move(target), shared, std::move(known));
        });
  });
}

framework::SchemeHandler thumb_scheme_handler(rt::Runtime& rt, cache::SharedThumbnailEnv env) {
  return [&rt, env = std::move(env)](const framework::SchemeRequest& request, framework::SchemeResponder responder) {
    // The environment handle is copied for each request; moving it would leave nothing for the
    // next one.
    handle_thumbnail_scheme_request(rt, env, request, std::move(responder));
  };
}

}  // namespace vyx::protocol
