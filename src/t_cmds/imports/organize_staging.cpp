/*
 * Makes a copy under a unique temporary name, checks later that it still stands for its source,
 * and renames it to its final name. A non-empty `temp_` means the object owns that file and
 * removes it when destroyed or overwritten; placing or discarding the copy empties it.
 */
#include "t_cmds/imports/organize_staging.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/move.hpp"
#include "t_cmds/indexing/copy_record.hpp"
#include "t_utils/copy.hpp"
#include "t_utils/io_faults.hpp"
#include "t_utils/uuid.hpp"

namespace vyx::imports {

Result<StagedCopy> StagedCopy::make(const fs::path& source, const fs::path& folder, const platform::FileStat& before) {
  // A dot name with an extension no scan takes for media: a folder sync never lists it.
  fs::path temp = folder / fmt::format(".vyx-import-{}.tmp", utils::new_uuid_v4());
  VYX_TRY_STATUS(utils::copy_file_to_new(source, temp, utils::CopyTimes::source));
  return StagedCopy(std::move(temp), before);
}

// A moved-from path has no guaranteed value, so it is emptied explicitly: otherwise the old
// object's destructor could unlink the file the new one owns.
StagedCopy::StagedCopy(StagedCopy&& other) noexcept
    : temp_(std::exchange(other.temp_, fs::path())), before_(other.before_) {}

StagedCopy& StagedCopy::operator=(StagedCopy&& other) noexcept {
  // Without this test a self-move would delete its own copy.
  if (this != &other) {
    discard();
    temp_ = std::exchange(other.temp_, fs::path());
    before_ = other.before_;
  }
  return *this;
}

StagedCopy::~StagedCopy() { discard(); }

void StagedCopy::discard() {
  if (!temp_.empty()) (void)::unlink(temp_.c_str());
  temp_.clear();
}

bool StagedCopy::still_matches(const fs::path& source) const {
  if (temp_.empty()) return false;
  auto now = platform::stat_path(source, platform::Follow::no_links);
  if (!now || !indexing::source_unchanged(*now, before_)) return false;
  // The copy was made with the source's times, so its size and modification time can be held
  // against the source's earlier entry.
  auto copy = platform::stat_path(temp_, platform::Follow::no_links);
  return copy && copy->kind == platform::EntryKind::regular && copy->size == before_.size &&
         copy->modified == before_.modified;
}

Result<StagedPlacement> StagedCopy::place(const fs::path& target) {
  if (temp_.empty()) return StagedPlacement::unusable;
  if (auto moved = platform::rename_no_replace_no_copy(temp_, target); !moved) {
    // `temp_` is kept here, so the caller can try again with another name.
    if (moved.error().code == EEXIST) return StagedPlacement::taken;
    discard();
    return StagedPlacement::unusable;
  }
  // From here the file lives at `target`, which is why a failure below unlinks that and not the
  // temporary name.
  temp_.clear();
  // The copy step of this road, where a test injects the failure of a copy.
  if (int e = utils::injected_io_fault("copy")) {
    (void)::unlink(target.c_str());
    return fail(platform::sys_error(e));
  }
  return StagedPlacement::placed;
}

}  // namespace vyx::imports
