// The records of a run's next few lone units, read from their source files on a thread of their
// own while the run copies and records the unit before them: a unit's record depends only on its
// source's bytes, while its name, its duplicate check, its copy and its rows depend on the units
// before it and stay in unit order on the run's thread. A read is used only when the source is
// unchanged by the time of the copy (copy_record.hpp), so the rows are those of a read of the
// copy. With a staging folder the thread also copies each source it read there, under a
// temporary name (organize_staging.hpp), for the run to move into place. The thread reads at most
// `window` units ahead of the run, stops at a cancel, and is joined when the read-ahead ends, on
// every path; copies the run did not take are removed then.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "t_cmds/indexing/copy_record.hpp"
#include "t_cmds/imports/organize_staging.hpp"
#include "t_cmds/imports/organize_worker.hpp"

namespace vyx::imports {

// What was read and copied ahead for one unit.
struct OrganizeAhead {
  std::optional<indexing::SourceRecord> record;
  std::optional<StagedCopy> staged;
};

// Sources of at least this many bytes are not copied ahead: a window of copies nobody may take
// (files found present) stays small, and a large copy costs the same on either thread.
inline constexpr std::uint64_t kStagedCopyLimit = std::uint64_t{64} << 20;
// How many units past the run's own a unit must be for its copy to be made ahead.
inline constexpr std::size_t kStagedCopyLead = 2;

class OrganizeReadAhead {
 public:
  // `units` must outlive the read-ahead and stay unchanged while it lives. `staging`: the folder
  // the sources are copied to ahead of their turn, or empty for none.
  OrganizeReadAhead(const indexing::FileReaders& readers, std::span<const OrganizeUnit> units, std::size_t window,
                    const std::atomic<bool>* cancel, fs::path staging = {});
  ~OrganizeReadAhead();
  OrganizeReadAhead(const OrganizeReadAhead&) = delete;
  OrganizeReadAhead& operator=(const OrganizeReadAhead&) = delete;

  // What was read (and copied) for `unit` (one of `units`), once: waits while it is being read;
  // nothing when the thread has not come to it (it is not read then), or its read failed.
  OrganizeAhead take(const OrganizeUnit& unit);
  // The run is done with `unit`: the thread may read one unit further, and what it read for this
  // one, if unused, is dropped. After a unit that went without its read (found present, failed)
  // the thread pauses until the run takes a read again, so that a run of present files is not
  // read in vain.
  void passed(const OrganizeUnit& unit);

 private:
  enum class SlotState { waiting, reading, read, dropped };
  struct Slot {
    SlotState state = SlotState::waiting;
    OrganizeAhead ahead;
  };
  void read_loop();
  void stop_reading();
  bool reader_may_go() const;  // with mutex_ held
  void wake_reader(std::unique_lock<std::mutex>& lock);
  std::size_t index_of(const OrganizeUnit& unit) const;

  const indexing::FileReaders& readers_;
  std::span<const OrganizeUnit> units_;
  const std::size_t window_;
  const std::atomic<bool>* cancel_;
  const fs::path staging_;
  std::mutex mutex_;
  std::condition_variable reader_cv_;  // the thread waits for room or for a wish
  std::condition_variable read_cv_;    // the run waits for a read under way
  std::vector<Slot> slots_;  // guarded by mutex_
  std::size_t next_ = 0;     // the first unit the run has not passed; guarded by mutex_
  bool wanted_ = true;       // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  // Where the thread waits, if it does, and how far ahead it may read then; guarded by mutex_.
  bool reader_waiting_ = false;
  std::size_t reader_at_ = 0, reader_reach_ = 0;
  std::thread reader_;       // last: starts once the rest is made
};

}  // namespace vyx::imports
