// One worker per file at a time: thumbnail generation, file refresh and the indexing job's
// upsert of a scanned file each hold the file's key while they work on it, and a second holder
// waits until the first lets go. Keyed by file id alone.
#pragma once
#include <cstdint>

namespace vyx::cache {

class InProgressKey {
 public:
  InProgressKey() = default;
  InProgressKey(InProgressKey&& o) noexcept : file_id_(o.file_id_), held_(o.held_), waited_(o.waited_) {
    o.held_ = false;
  }
  InProgressKey& operator=(InProgressKey&&) = delete;
  InProgressKey(const InProgressKey&) = delete;
  InProgressKey& operator=(const InProgressKey&) = delete;
  ~InProgressKey() { release(); }
  // Removes the id and wakes every waiter; also done by the destructor.
  void release();
  // Another holder had the file when this one asked: what the file's row said before may have
  // changed meanwhile.
  bool waited() const { return waited_; }

 private:
  friend InProgressKey acquire_in_progress_key(std::int64_t file_id);
  InProgressKey(std::int64_t id, bool waited) : file_id_(id), held_(true), waited_(waited) {}
  std::int64_t file_id_ = 0;
  bool held_ = false;
  bool waited_ = false;
};

// Waits while another holder has the file, then holds it.
InProgressKey acquire_in_progress_key(std::int64_t file_id);
inline void release_in_progress_key(InProgressKey& key) { key.release(); }
bool is_in_progress(std::int64_t file_id);

}  // namespace vyx::cache
