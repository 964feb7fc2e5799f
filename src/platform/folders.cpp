/*
 * Finds the user's folders from the environment, with fallbacks below the home folder. A usable
 * XDG variable answers alone, so home_dir is asked, and can fail, only without one. No path is
 * checked for existence.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vyx::platform {
namespace fs = std::filesystem;

namespace {

// An environment value that is a usable absolute path, or empty.
fs::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return {};
  return fs::path(v);
}

Result<fs::path> xdg_folder(const char* var, const char* fallback_below_home) {
  if (auto p = absolute_env(var); !p.empty()) return p;
  VYX_TRY(fs::path home, home_dir());
  return home / fallback_below_home;
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto p = absolute_env("HOME"); !p.empty()) return p;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the fallback size. The strings in `pw`
  // point into `buf`, so the path is copied out before returning.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only `found` being null tells that.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return fail("Failed to find the home folder");
}

Result<fs::path> data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> cache_home() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }
Result<fs::path> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> app_data_dir() {
  VYX_TRY(fs::path base, data_home());
  return base / std::string(kAppIdentifier);
}

}  // namespace vyx::platform
