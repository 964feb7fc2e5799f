/*
 * Supplies a fallback for each service slot and merges the fallbacks into a partly filled set.
 * `completed()` builds `defaults()` and takes from it only the slots the caller left empty, so
 * code holding the result can call a slot without testing it first. The default change stamp is
 * also a free function, usable without a services object.
 */
#include "t_cmds/indexing/thumbnail_services.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/file_info.hpp"

namespace vyx::indexing {

ThumbnailServices ThumbnailServices::defaults() {
  ThumbnailServices s;
  // The null handle excludes nobody: with this default, two holders of the same file id do not
  // wait for each other.
  s.acquire_in_progress_key = [](std::int64_t) { return std::shared_ptr<void>(); };
  s.record_metadata_failure = [](std::int64_t, const std::string&, const std::string&) {};
  s.make_file_change_stamp = default_change_stamp;
  s.is_thumbnail_up_to_date = [](const db::AFile&, std::uint32_t, const cmds::RawDisplayOptions&) -> Result<ThumbnailState> {
    return ThumbnailState::missing;
  };
  s.thumbnail_worker_blocking = [](const FileJobSpec&) { return false; };
  s.thumbnail_invalidation_blocking = [](const SyncThumbnailWork&, const rt::Permit&) { return false; };
  s.embed_after_thumbnail_blocking = [](const std::string&, const std::string&, std::int64_t) { return false; };
  s.embed_batch_blocking = [](const std::string&, const std::string&, std::int64_t, std::int64_t) { return false; };
  // Unlike the other defaults this one answers with an error, so a refresh request cannot pass for
  // one that had no result.
  s.refresh_file_info_blocking = [](const RefreshRequest&) -> Result<std::optional<FileRefreshResult>> {
    return fail("File refresh is not available");
  };
  return s;
}

// Consumes the object it is called on. A slot added to the struct needs a line here and in
// `defaults()`, since calling an empty std::function throws.
ThumbnailServices ThumbnailServices::completed() && {
  ThumbnailServices d = defaults();
  ThumbnailServices s = std::move(*this);
  if (!s.acquire_in_progress_key) s.acquire_in_progress_key = std::move(d.acquire_in_progress_key);
  if (!s.record_metadata_failure) s.record_metadata_failure = std::move(d.record_metadata_failure);
  if (!s.make_file_change_stamp) s.make_file_change_stamp = std::move(d.make_file_change_stamp);
  if (!s.is_thumbnail_up_to_date) s.is_thumbnail_up_to_date = std::move(d.is_thumbnail_up_to_date);
  if (!s.thumbnail_worker_blocking) s.thumbnail_worker_blocking = std::move(d.thumbnail_worker_blocking);
  if (!s.thumbnail_invalidation_blocking) s.thumbnail_invalidation_blocking = std::move(d.thumbnail_invalidation_blocking);
  if (!s.embed_after_thumbnail_blocking) s.embed_after_thumbnail_blocking = std::move(d.embed_after_thumbnail_blocking);
  if (!s.embed_batch_blocking) s.embed_batch_blocking = std::move(d.embed_batch_blocking);
  if (!s.refresh_file_info_blocking) s.refresh_file_info_blocking = std::move(d.refresh_file_info_blocking);
  return s;
}

std::string default_change_stamp(const std::string& path) {
  auto st = platform::stat_path(path);
  if (!st) return "";
  // The count is relative to the epoch of the file clock, so it serves for comparison and not as a
  // date. A 2048-byte file a.jpg gives "a.jpg|2048|" followed by the nanoseconds.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(st->modified.time_since_epoch()).count();
  return fmt::format("{}|{}|{}", path, st->size, ns);
}

}  // namespace vyx::indexing

// The JSON codecs of the records of thumbnail_services.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::indexing::FileRefreshResult>;
