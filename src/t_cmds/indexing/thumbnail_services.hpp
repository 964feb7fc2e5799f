// What indexing asks of the thumbnail and image-search modules: the per-file "in progress"
// entry that keeps a scan's upsert, a thumbnail build and a refresh of one file apart, the
// failure cache that remembers recent metadata failures, the change stamp of a source file,
// whether a stored thumbnail is current, the per-file thumbnail and embedding work, and the
// single-file refresh. The program binds those modules' functions when it builds its services
// (indexing_services.hpp); a slot left empty takes a small default (no entry, nothing cached,
// path+size+mtime stamp, "not current", no thumbnail, no embedding).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/semaphore.hpp"
#include "t_cmds/records/raw_display_options.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::indexing {

// The thumbnail work of one indexed file.
struct FileJobSpec {
  std::string library_id;
  std::string path;
  std::int64_t file_id = 0;
  std::int64_t kind = 0;
  std::int64_t size = 0;
  std::uint32_t thumbnail_size = 512;
  cmds::RawDisplayOptions raw_options;
  bool heavy = false;
  bool thumbnail_done = false;
  bool stale = false;
};

// The thumbnail work of one file a folder sync found (made at 512 px for its orientation).
struct SyncThumbnailWork {
  std::string path;
  std::int64_t file_id = 0;
  std::int64_t kind = 0;
  std::int64_t album_id = 0;
  std::int32_t orientation = 1;
};

enum class ThumbnailState { current, stale, missing };

struct RefreshRequest {
  std::string library_id;
  std::int64_t file_id = 0;
  std::optional<std::uint64_t> batch_id;
  std::uint32_t thumbnail_size = 512;
  std::optional<cmds::RawDisplayOptions> raw_options;
};

// The answer of a single-file refresh.
struct FileRefreshResult {
  db::AFile file;
  std::int64_t size_delta = 0;
  bool skipped = false;
  std::optional<std::string> warning;
  std::optional<std::string> error;
};

struct ThumbnailServices {
  // Holds the file's entry until the returned handle is dropped (waits while another holds it).
  std::function<std::shared_ptr<void>(std::int64_t file_id)> acquire_in_progress_key;
  // Remembers "XMP import failed: {}" for the file under the metadata job kind.
  std::function<void(std::int64_t file_id, const std::string& path, const std::string& text)> record_metadata_failure;
  // A text equal for two reads exactly when size and modification time are unchanged.
  std::function<std::string(const std::string& path)> make_file_change_stamp;
  std::function<Result<ThumbnailState>(const db::AFile& file, std::uint32_t size, const cmds::RawDisplayOptions& raw)>
      is_thumbnail_up_to_date;
  // True when the file was refreshed and its thumbnail made.
  std::function<bool(const FileJobSpec& job)> thumbnail_worker_blocking;
  // True when a thumbnail came back; runs while the caller holds one of the four thumbnail permits.
  std::function<bool(const SyncThumbnailWork& work, const rt::Permit& permit)> thumbnail_invalidation_blocking;
  // True when the embedding was stored. Both are bound to the library the task was made for:
  // the file id names a row of that library only.
  std::function<bool(const std::string& library_id, const std::string& path, std::int64_t file_id)>
      embed_after_thumbnail_blocking;
  std::function<bool(const std::string& library_id, const std::string& path, std::int64_t album_id,
                     std::int64_t file_id)>
      embed_batch_blocking;
  // The refresh body; none when it has no result to give.
  std::function<Result<std::optional<FileRefreshResult>>(const RefreshRequest& request)> refresh_file_info_blocking;

  // Every member its default.
  static ThumbnailServices defaults();
  // The same services with every empty member taken from `defaults()`.
  ThumbnailServices completed() &&;
};

// The default change stamp: path, size and modification time in nanoseconds ("" when unreadable).
std::string default_change_stamp(const std::string& path);

}  // namespace vyx::indexing

template <>
struct vyx::json::Record<vyx::indexing::FileRefreshResult> {
  using T = vyx::indexing::FileRefreshResult;
  static constexpr std::string_view name = "FileRefreshResult";
  static constexpr auto fields =
      std::make_tuple(required("file", &T::file), required("size_delta", &T::size_delta),
                      required("skipped", &T::skipped), optional("warning", &T::warning), optional("error", &T::error));
};
extern template struct vyx::json::Codec<vyx::indexing::FileRefreshResult>;
