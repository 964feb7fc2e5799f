// A lone unit's copy made ahead of its turn, under a temporary name in the destination folder,
// so that the run's thread only moves it to its name: the bytes are copied beside the database
// steps of the units before it instead of between them. The copy stands for the source only
// while the source is still the file it was made from (kind, size, modification time to the
// nanosecond and identity as before the source's read), it is moved without replacing anything,
// and a copy that is not moved into place is removed when it is dropped.
#pragma once
#include <filesystem>

#include "core/error.hpp"
#include "platform/file_info.hpp"

namespace vyx::imports {

namespace fs = std::filesystem;

// What placing a copy came to; a failure of the copy itself is the error of `place`.
enum class StagedPlacement {
  placed,    // the copy is at the target now
  taken,     // the target exists: the copy stays staged for another name
  unusable,  // the copy could not be moved (another file system, gone): it is removed
};

class StagedCopy {
 public:
  // Copies `source` into `folder` with its permission bits and times; `before` is the source's
  // entry as it was before its record was read.
  static Result<StagedCopy> make(const fs::path& source, const fs::path& folder, const platform::FileStat& before);

  StagedCopy(StagedCopy&& other) noexcept;
  StagedCopy& operator=(StagedCopy&& other) noexcept;
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  ~StagedCopy();

  // Whether `source` and the copy still are what they were when the copy was made.
  bool still_matches(const fs::path& source) const;
  // Moves the copy to `target` unless something is there. The copy step of the move may fail
  // like a copy (a test's injected fault): the target is removed and the error is the copy's.
  Result<StagedPlacement> place(const fs::path& target);

 private:
  StagedCopy(fs::path temp, const platform::FileStat& before) : temp_(std::move(temp)), before_(before) {}
  void discard();

  fs::path temp_;  // empty once placed or discarded
  platform::FileStat before_;
};

}  // namespace vyx::imports
