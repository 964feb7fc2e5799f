// Test helpers shared by every test executable: temporary folders and a private XDG home.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vyx::testkit {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  // The same under `base` (/dev/shm for a second file system).
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME at a temporary folder.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path data_home() const { return dir_.path() / ".local/share"; }
  std::filesystem::path cache_home() const { return dir_.path() / ".cache"; }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, cache_, config_;
};

// Whole-file helpers.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);
// Number of entries directly in a folder (to see that no temporary file was left behind).
std::size_t entry_count(const std::filesystem::path& dir);
// Sets a file's access and modification time to `unix_seconds`.
void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds);

// `rel` under the checkout and under the build folder of the running test or benchmark. Both are
// found at run time from the executable's own place (the nearest folder above it holding a
// CMakeCache.txt, and the checkout that cache names), not compiled in: a path of the checkout on
// a unit's compile line would give that unit another compiler-cache key in every clone.
std::filesystem::path source_path(const std::string& rel);
std::filesystem::path build_path(const std::string& rel);

}  // namespace vyx::testkit
