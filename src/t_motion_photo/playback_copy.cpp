/*
 * Makes, or finds, a cached file holding just the video part of a photo. prepare_motion_photo_copy
 * names the file from the source's current state and returns at once if it exists. Otherwise it
 * settles the video offset, reports a changed one through store_offset, and has copy_tail write a
 * temporary that is then renamed into place. PartFile cleans up that temporary on every return
 * before the rename succeeds.
 */
#include "t_motion_photo/playback_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "platform/move.hpp"
#include "t_motion_photo/motion_photo.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::motion {
namespace {

// Removes the temporary unless it was published.
struct PartFile {
  std::filesystem::path path;
  // Set only after the rename, when the temporary name is no longer in use.
  bool keep = false;
  ~PartFile() {
    if (!keep) ::unlink(path.c_str());
  }
};

Status copy_tail(const std::filesystem::path& source, std::uint64_t offset, const std::filesystem::path& part) {
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failf("Failed to open source: {}", platform::last_sys_error().message);
  if (::lseek(in.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return failf("Failed to seek to video offset: {}", platform::last_sys_error().message);
  auto out = platform::create_new_file(part);
  if (!out) return failf("Failed to create cache file: {}", out.error().message);
  char buf[1 << 16];
  // Copies in pieces of at most 64 KiB, so memory use does not grow with the video; a read of 0
  // bytes marks the end.
  for (;;) {
    auto got = platform::read_some(in.get(), buf, sizeof buf);
    if (!got) return failf("Failed to read source: {}", got.error().message);
    if (*got == 0) break;
    if (auto w = platform::write_all(out->get(), std::string_view(buf, *got)); !w)
      return failf("Failed to write cache file: {}", w.error().message);
  }
  // Synced and closed before the caller renames it, so a write error that shows up late stops the
  // file from being published.
  if (auto s = platform::sync_fd(out->get()); !s) return failf("Failed to finalize cache file: {}", s.error().message);
  if (auto c = out->close(); !c) return failf("Failed to finalize cache file: {}", c.error().message);
  return ok();
}

}  // namespace

Result<std::filesystem::path> prepare_motion_photo_copy(const MotionSource& src, const std::filesystem::path& cache_dir,
                                                        const std::function<Status(std::int64_t)>& store_offset) {
  if (src.stored_offset <= 0) return fail("File is not a Motion Photo");
  VYX_TRY_STATUS(utils::ensure_not_online_only(src.path));
  auto st = platform::stat_path(src.path);
  if (!st) return failf("Failed to stat file: {}", st.error().message);
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return failf("Failed to create cache dir: {}", ec.message());
  // A time before 1970, or one that cannot be converted, counts as 0 in the name.
  std::int64_t mtime = std::max<std::int64_t>(0, utils::system_time_to_unix_secs(st->modified).value_or(0));
  // A change of size, modification second or stored offset gives a new name, so an older copy is
  // not reused for an edited photo.
  auto final_path = cache_dir / fmt::format("{}-{}-{}-{}.mp4", src.file_id, st->size, mtime, src.stored_offset);
  if (std::filesystem::exists(final_path, ec)) return final_path;

  VYX_TRY_STATUS(utils::ensure_not_online_only(src.path));
  std::uint64_t offset = detect_motion_photo(src.path).value_or(static_cast<std::uint64_t>(src.stored_offset));
  // This also vets the stored offset when detection finds nothing. The range test comes first, so
  // the header is read only at an offset inside the file.
  if (offset >= st->size || !read_ftyp_at(src.path, offset)) return fail("File is not a Motion Photo");
  if (offset != static_cast<std::uint64_t>(src.stored_offset))
    if (auto s = store_offset(static_cast<std::int64_t>(offset)); !s)
      return failf("Failed to update Motion Photo offset: {}", s.error());

  // The temporary sits in the same folder as the final file, so the rename stays within one
  // directory, and the UUID keeps simultaneous requests from sharing a name.
  PartFile part{final_path.string() + "-" + utils::new_uuid_v4() + ".part"};
  VYX_TRY_STATUS(copy_tail(src.path, offset, part.path));
  if (auto r = platform::rename_no_replace(part.path, final_path); !r) {
    // keep is still false here, so this request's own temporary is removed on return.
    if (std::filesystem::exists(final_path, ec)) return final_path;  // another request made it
    return failf("Failed to publish cache file: {}", r.error().message);
  }
  part.keep = true;
  return final_path;
}

}  // namespace vyx::motion
