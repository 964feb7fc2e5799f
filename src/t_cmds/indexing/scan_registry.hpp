// What the running scans share with the rest of the program: the metadata failures of each
// running indexing job (by database file and album), counted once per file (the registry lives
// in the indexing services), and whether a
// background folder sync has gone stale (a newer sync started, or a scan took the album), and
// the answer of a folder command that finds the album busy.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "t_cmds/indexing/folder_sync_result.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::indexing {

class MetadataFailureRegistry {
 public:
  using Key = std::pair<std::string, std::int64_t>;  // database file, album id
  struct Set {
    std::mutex mutex;
    std::set<std::int64_t> file_ids;
  };

  // A job's registration: unregisters its own set when dropped (a newer job of the album keeps its).
  class Handle {
   public:
    Handle() = default;
    Handle(MetadataFailureRegistry* r, Key key, std::shared_ptr<Set> set)
        : registry_(r), key_(std::move(key)), set_(std::move(set)) {}
    Handle(Handle&& o) noexcept : registry_(std::exchange(o.registry_, nullptr)), key_(std::move(o.key_)), set_(std::move(o.set_)) {}
    Handle& operator=(Handle&& o) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { release(); }
    std::uint64_t count() const;
    void release();

   private:
    MetadataFailureRegistry* registry_ = nullptr;
    Key key_;
    std::shared_ptr<Set> set_;
  };

  // Puts a fresh, empty set under the key, replacing any earlier one.
  Handle register_scan(const std::string& db_file, std::int64_t album_id);
  bool any() const;
  // Counts the file for the album's running job in that database, if there is one.
  void record(const std::string& db_file, std::int64_t album_id, std::int64_t file_id);
  // The same for a file of the connection's database, its album looked up (best effort).
  void record_file(const sqlite::Connection& c, std::int64_t file_id);

 private:
  void unregister(const Key& key, const std::shared_ptr<Set>& set);

  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<Set>> sets_;
};

// Generation 0 never goes stale by generation; otherwise a moved generation or a scan of the
// album makes the sync stale.
bool is_sync_stale(std::uint64_t generation, std::int64_t album_id);

inline constexpr std::string_view kAlbumScanBusy = "Album scan or removal is already in progress.";
// The answer of a folder command that finds the album busy: the busy message, else an empty result.
Result<FolderMtimeSyncResult> album_scan_busy_error(bool busy);

}  // namespace vyx::indexing
