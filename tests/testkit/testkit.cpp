/*
 * Gives tests throwaway state and small file helpers. The classes undo in their destructors what
 * their constructors did to the file system or the environment, and TempHome combines them by
 * pointing four variables into one temporary folder. The Live Photo helper differs: its files come
 * from the fixture cache and may be shared.
 */
#include "testkit.hpp"
#include "fixture_cache.hpp"
#include "live_photo.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vyx::testkit {
namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

// create_directory returns false for a name already there, so an existing folder is not adopted;
// another random name is tried, up to 100 times.
TempDir::TempDir(const fs::path& base) {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("vyx-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's rights off this folder, which would keep its content from
  // being removed. Errors are dropped because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // An unset variable leaves old_ empty, unlike one set to an empty string: the destructor unsets
  // the first and restores the second.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// dir_ is declared before the variables, so it exists when they are set and is removed only after
// they are restored.
TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_.path() / ".local/share").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / ".cache").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / ".config").string()) {
  fs::create_directories(dir_.path() / ".local/share");
  fs::create_directories(dir_.path() / ".cache");
  fs::create_directories(dir_.path() / ".config");
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace vyx::testkit

namespace vyx::testkit {

std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
  const timespec t[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  if (::utimensat(AT_FDCWD, p.c_str(), t, 0) != 0) throw std::runtime_error("cannot set mtime of " + p.string());
}

std::filesystem::path live_photo_part(const std::string& kind, const std::string& id) {
  namespace fs = std::filesystem;
  const std::string file = "part." + kind;
  const std::string cmd =
      kind == "mov"
          ? "ffmpeg -loglevel error -y -f lavfi -i color=c=black:s=16x16:d=0.1 -c:v mpeg4 -movflags use_metadata_tags "
            "-metadata com.apple.quicktime.content.identifier=" + id + " " + file
          : "convert -size 16x16 xc:gray " + file + " && exiftool -q -overwrite_original "
            "'-Comment=ContentIdentifier " + id + "' " + file;
  // The command serves as the recipe: it contains kind and id, so each pair gets its own cache
  // folder. Its file names are relative, hence the cd.
  const fs::path dir = cached_fixture("live_photo", cmd, [&](const fs::path& d) {
    return std::system(("cd '" + d.string() + "' && " + cmd).c_str()) == 0;
  });
  if (dir.empty()) throw std::runtime_error("fixture command failed: " + cmd);
  return dir / file;
}

}  // namespace vyx::testkit
