// `app-config.json`: read (with retries, repair of a stale tail, backup of a corrupt file and a
// rebuild of the registry from the database files), written atomically, and guarded by the one
// process-wide configuration lock; plus the cached id of the current library.
//
//   auto cfg = read_app_config();                    // read-only users: takes the lock itself
//   update_app_config([](AppConfig& c) { c.debug = true; return ok(); });   // read-modify-write
//   { VYX_TRY(auto held, lock_config());             // or by hand:
//     VYX_TRY(auto cfg, load_app_config(held)); ...; VYX_TRY_STATUS(save_app_config(held, cfg)); }
//
// The lock is not re-entrant: while it is held, nothing on that thread may call anything that
// reads the configuration (read_app_config, the database paths, the thumbnail root). Doing so
// fails with "Config lock is already held by this thread" instead of hanging the program.
// Lock order: library_lock, then the storage-migration gate, then the config lock, then the
// write lock of the id cache.
//
// The parsed file is kept in memory with what identifies its version on disk (path, device and
// inode, size, modification time): a load whose file still matches answers a copy without
// reading it again, so the database path of every pooled connection costs no parse. Another
// writer changes at least one of them (our own writes replace the file by rename, a new inode
// each time); a file read within a few seconds of its modification is not remembered, since a
// rewrite in place within one tick of the file clock could keep its time. The current
// library's id is cached apart, for thumbnail keys.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/file_info.hpp"
#include "t_config/app_config.hpp"
#include "t_config/config_write.hpp"

namespace vyx::config {

class ConfigStore;

// Proof that the caller holds the configuration lock; released when it goes out of scope.
class ConfigLock {
 public:
  ConfigLock(ConfigLock&&) noexcept = default;
  ConfigLock& operator=(ConfigLock&&) = delete;
  ~ConfigLock();

 private:
  friend class ConfigStore;
  ConfigLock(std::unique_lock<std::mutex> lock, std::atomic<std::thread::id>* owner)
      : lock_(std::move(lock)), owner_(owner) {}
  std::unique_lock<std::mutex> lock_;
  std::atomic<std::thread::id>* owner_;
};

// The lock, the id cache and the file operations. The program uses one, `config_store()`;
// tests make their own with a fake clock.
class ConfigStore {
 public:
  explicit ConfigStore(const Clock& clock);
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  Result<ConfigLock> lock();
  // The configuration on disk; a missing file gives the default configuration, which is written;
  // a corrupt one is backed up and rebuilt. Fails only when the file can't be read or written.
  Result<AppConfig> load(const ConfigLock& held);
  // Replaces the file with the whole record (atomically) and caches its current library id.
  Status save(const ConfigLock& held, const AppConfig& config);
  // Takes the lock, loads, caches the current library id.
  Result<AppConfig> read();
  // Takes the lock, loads, applies `change`, saves; answers the saved record. A failing change
  // writes nothing.
  Result<AppConfig> update(const std::function<Status(AppConfig&)>& change);
  // The current library's id, from the cache once any read or write has filled it.
  Result<std::string> current_library_id();
  // A copy of the current library's state, or "Library not found".
  Result<LibraryState> current_library_state();
  // A number that stays the same exactly while the file on disk is still the version last read
  // or written (one stat, no parse), so values derived from it may be kept; 0 when that cannot
  // be told (no file remembered, or the file changed), and then nothing may be kept.
  Result<std::uint64_t> settled_version();
  // The same without waiting: none when the lock is taken (by another thread, or by this one),
  // when the folder cannot be found, or when the file cannot be looked at.
  std::optional<std::uint64_t> settled_version_now();

  // Tests: make a write step fail as the system would.
  void set_write_fault(WriteFault fault) { write_fault_ = std::move(fault); }

 private:
  void cache_current_id(const std::string& id);
  std::uint64_t settled_version_locked(const std::filesystem::path& dir);

  // The file as last read or written, and the version of it on disk that it came from.
  struct FileVersion {
    std::string path;
    platform::FileIdentity identity;
    std::uint64_t size = 0;
    platform::FileTime modified{};
    bool operator==(const FileVersion&) const = default;
  };
  static std::optional<FileVersion> version_on_disk(const std::filesystem::path& path);
  static bool version_is_settled(const FileVersion& version);
  struct ParsedFile {
    FileVersion version;
    AppConfig config;
    std::uint64_t serial = 0;  // new for every file remembered
  };
  std::optional<ParsedFile> parsed_;  // guarded by lock_
  std::uint64_t next_serial_ = 0;     // guarded by lock_

  const Clock& clock_;
  std::mutex lock_;
  std::atomic<std::thread::id> owner_{};
  std::shared_mutex cache_mutex_;
  std::optional<std::string> cached_id_;
  WriteFault write_fault_;
};

// The process-wide store (system clock).
ConfigStore& config_store();

// The program's entry points; they use `config_store()`.
Result<ConfigLock> lock_config();
Result<AppConfig> load_app_config(const ConfigLock& held);
Status save_app_config(const ConfigLock& held, const AppConfig& config);
Result<AppConfig> read_app_config();
Result<AppConfig> update_app_config(const std::function<Status(AppConfig&)>& change);
Result<std::string> load_current_library_id();
Result<LibraryState> load_current_library_state();
Result<std::uint64_t> settled_app_config_version();
std::optional<std::uint64_t> settled_app_config_version_now();

}  // namespace vyx::config
