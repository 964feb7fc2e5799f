// One cancel flag per album for the indexing job: album edits, removals and `cancel_indexing`
// raise it, a new `index_album` lowers it, and the job reads it before each file.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

namespace vyx::cmds {

struct IndexCancellation {
  static constexpr std::string_view type_name = "IndexCancellation";

  void set(std::int64_t album_id, bool cancelled) {
    std::lock_guard lock(mutex);
    flags[album_id] = cancelled;
    if (cancelled) ++cancels[album_id];
  }
  bool cancelled(std::int64_t album_id) const {
    std::lock_guard lock(mutex);
    auto it = flags.find(album_id);
    return it != flags.end() && it->second;
  }

  // Cancels ever requested for the album: a job that started before the latest one counts as
  // cancelled even when a new `index_album` has lowered the flag since.
  std::uint64_t cancel_count(std::int64_t album_id) const {
    std::lock_guard lock(mutex);
    auto it = cancels.find(album_id);
    return it == cancels.end() ? 0 : it->second;
  }

  mutable std::mutex mutex;
  std::map<std::int64_t, bool> flags;  // album id -> cancel requested
  std::map<std::int64_t, std::uint64_t> cancels;
};

}  // namespace vyx::cmds
