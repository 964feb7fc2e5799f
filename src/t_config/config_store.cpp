#include "t_config/config_store.hpp"

#include "t_config/app_folders.hpp"

namespace vyx::config {

ConfigLock::~ConfigLock() {
  if (lock_.owns_lock()) owner_->store(std::thread::id{});
}

ConfigStore::ConfigStore(const Clock& clock) : clock_(clock) {}

Result<ConfigLock> ConfigStore::lock() {
  // A second lock on the same thread would wait for itself forever.
  if (owner_.load() == std::this_thread::get_id()) return fail("Config lock is already held by this thread");
  std::unique_lock guard(lock_);
  owner_.store(std::this_thread::get_id());
  return ConfigLock(std::move(guard), &owner_);
}

Status ConfigStore::save(const ConfigLock&, const AppConfig& config) {
  VYX_TRY(std::filesystem::path path, app_config_path());
  // Ids name files and folders: an unsafe one must not reach the registry (e.g. a new library).
  VYX_TRY_STATUS(check_library_ids(config));
  auto text = serialize_app_config(config);
  if (!text) return failf("Failed to serialize config: {}", text.error());
  parsed_.reset();
  if (auto written = write_config_file(path, *text, write_fault_); !written)
    return failf("Failed to write config file: {}", written.error());
  // What we just wrote is the file's content; the next load need not parse it again.
  if (auto version = version_on_disk(path)) parsed_ = ParsedFile{std::move(*version), config, ++next_serial_};
  cache_current_id(config.current_library_id);
  return ok();
}

bool ConfigStore::version_is_settled(const FileVersion& version) {
  // File times come from a coarse clock (a tick of the kernel, whole seconds on some file
  // systems): a file rewritten in place within one tick, at the same size, would keep its
  // version. Only a file older than any such tick is remembered; a younger one is read again.
  constexpr auto kTick = std::chrono::seconds(3);
  return std::chrono::system_clock::now() - version.modified > kTick;
}

std::optional<ConfigStore::FileVersion> ConfigStore::version_on_disk(const std::filesystem::path& path) {
  auto st = platform::stat_path(path);
  if (!st || st->kind != platform::EntryKind::regular) return std::nullopt;
  return FileVersion{path.string(), st->identity, st->size, st->modified};
}

Result<AppConfig> ConfigStore::read() {
  VYX_TRY(ConfigLock held, lock());
  VYX_TRY(AppConfig config, load(held));
  cache_current_id(config.current_library_id);
  return config;
}

Result<AppConfig> ConfigStore::update(const std::function<Status(AppConfig&)>& change) {
  VYX_TRY(ConfigLock held, lock());
  VYX_TRY(AppConfig config, load(held));
  VYX_TRY_STATUS(change(config));
  VYX_TRY_STATUS(save(held, config));
  return config;
}

Result<std::string> ConfigStore::current_library_id() {
  {
    std::shared_lock read_lock(cache_mutex_);
    if (cached_id_) return *cached_id_;
  }
  VYX_TRY(AppConfig config, read());
  return std::move(config.current_library_id);
}

Result<LibraryState> ConfigStore::current_library_state() {
  VYX_TRY(AppConfig config, read());
  const Library* current = config.find_library(config.current_library_id);
  if (!current) return fail("Library not found");
  return current->state;
}

Result<std::uint64_t> ConfigStore::settled_version() {
  // The file's path is found again: the application-data folder may have moved (tests do).
  VYX_TRY(std::filesystem::path dir, app_data_dir());
  VYX_TRY(ConfigLock held, lock());
  return settled_version_locked(dir);
}

std::optional<std::uint64_t> ConfigStore::settled_version_now() {
  // A try_lock by the thread that holds the mutex would be undefined.
  if (owner_.load() == std::this_thread::get_id()) return std::nullopt;
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  std::unique_lock held(lock_, std::try_to_lock);
  if (!held.owns_lock()) return std::nullopt;
  return settled_version_locked(*dir);
}

std::uint64_t ConfigStore::settled_version_locked(const std::filesystem::path& dir) {
  if (!parsed_) return 0;
  auto version = version_on_disk(dir / kConfigFileName);
  if (!version || *version != parsed_->version) return 0;
  return parsed_->serial;
}

void ConfigStore::cache_current_id(const std::string& id) {
  std::unique_lock write_lock(cache_mutex_);
  cached_id_ = id;
}

ConfigStore& config_store() {
  static ConfigStore store(system_clock());
  return store;
}

Result<ConfigLock> lock_config() { return config_store().lock(); }
Result<AppConfig> load_app_config(const ConfigLock& held) { return config_store().load(held); }
Status save_app_config(const ConfigLock& held, const AppConfig& config) { return config_store().save(held, config); }
Result<AppConfig> read_app_config() { return config_store().read(); }
Result<AppConfig> update_app_config(const std::function<Status(AppConfig&)>& change) {
  return config_store().update(change);
}
Result<std::string> load_current_library_id() { return config_store().current_library_id(); }
Result<LibraryState> load_current_library_state() { return config_store().current_library_state(); }
Result<std::uint64_t> settled_app_config_version() { return config_store().settled_version(); }
std::optional<std::uint64_t> settled_app_config_version_now() { return config_store().settled_version_now(); }

}  // namespace vyx::config
