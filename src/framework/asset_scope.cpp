/*
 * Decides whether a path lies inside a list of granted files, folders and trees. Entries come from
 * patterns at construction and from the allow functions later, all stored as absolute paths. A
 * query is compared as text first and then again with symbolic links resolved. `mutex_` guards the
 * entries once the object is in use.
 */
#include "framework/asset_scope.hpp"

#include <cstdlib>
#include <glib.h>

namespace vyx::framework {

namespace fs = std::filesystem;

namespace {

// A variable set to an empty string counts as unset and gives the fallback.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string user_dir(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  // GLib returns null for a folder that is not configured; the empty string then makes
  // add_pattern() drop patterns that use it.
  return d ? std::string(d) : std::string();
}

// Absolute, without "." or ".." components and without a trailing "/".
bool normal_absolute(const std::string& p) {
  if (p.empty() || p.front() != '/') return false;
  std::size_t i = 0;
  while (i < p.size()) {
    auto j = p.find('/', i + 1);
    // The component between two slashes: in "/a/../b" the first round gives "a" (i=0, j=2), the
    // second ".." (i=2, j=5), which is refused. Only whole components count, so "..a" passes.
    std::string_view part(p.data() + i + 1, (j == std::string::npos ? p.size() : j) - i - 1);
    if (part == "." || part == "..") return false;
    if (j == std::string::npos) break;
    i = j;
  }
  return true;
}

std::string strip_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

ScopeFolders ScopeFolders::for_user(std::string_view identifier) {
  ScopeFolders f;
  f.home = env_or("HOME", g_get_home_dir() ? g_get_home_dir() : "");
  f.pictures = user_dir(G_USER_DIRECTORY_PICTURES);
  f.videos = user_dir(G_USER_DIRECTORY_VIDEOS);
  f.documents = user_dir(G_USER_DIRECTORY_DOCUMENTS);
  f.desktop = user_dir(G_USER_DIRECTORY_DESKTOP);
  f.downloads = user_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string data = env_or("XDG_DATA_HOME", f.home.empty() ? "" : f.home + "/.local/share");
  // With neither XDG_DATA_HOME nor a home folder, both program folders stay empty instead of
  // becoming a path directly under "/".
  if (!data.empty()) f.app_data = data + "/" + std::string(identifier);
  // The local cache folder of this program is its data folder (one folder on Linux).
  f.app_cache = f.app_data;
  return f;
}

AssetScope::AssetScope(const std::vector<std::string>& patterns, const ScopeFolders& folders) {
  for (const auto& p : patterns) add_pattern(p, folders);
}

void AssetScope::add_pattern(std::string pattern, const ScopeFolders& folders) {
  const std::pair<const char*, const std::string*> vars[] = {
      {"$HOME", &folders.home},          {"$PICTURES", &folders.pictures},
      {"$VIDEOS", &folders.videos},      {"$DOCUMENT", &folders.documents},
      {"$DESKTOP", &folders.desktop},    {"$DOWNLOAD", &folders.downloads},
      {"$APPCACHE", &folders.app_cache}, {"$APPDATA", &folders.app_data},
  };
  if (pattern.starts_with("$")) {
    bool resolved = false;
    for (const auto& [name, value] : vars) {
      std::string_view n(name);
      // The variable must end at a "/" or at the end of the pattern, so "$HOMEX" is not taken for
      // "$HOME" plus "X".
      if (pattern.starts_with(n) && (pattern.size() == n.size() || pattern[n.size()] == '/')) {
        if (value->empty()) return;  // unknown folder: the pattern allows nothing
        pattern = *value + pattern.substr(n.size());
        resolved = true;
        break;
      }
    }
    if (!resolved) return;
  }
  Entry::Kind kind = Entry::File;
  if (pattern.ends_with("/**")) {
    kind = Entry::Tree;
    pattern.resize(pattern.size() - 3);
  } else if (pattern.ends_with("/*")) {
    kind = Entry::Children;
    pattern.resize(pattern.size() - 2);
  }
  if (pattern.empty()) pattern = "/";
  pattern = strip_trailing_slash(pattern);
  if (!normal_absolute(pattern)) return;
  entries_.push_back({pattern, kind});
}

Status AssetScope::allow_directory(const fs::path& dir, bool recursive) {
  std::string p = strip_trailing_slash(dir.string());
  if (!normal_absolute(p)) return failf("not an absolute path: {}", dir.string());
  std::lock_guard lock(mutex_);
  // The name is taken literally, with no variables or wildcards. Without `recursive`, only direct
  // children are granted, not the folder itself.
  entries_.push_back({p, recursive ? Entry::Tree : Entry::Children});
  return ok();
}

Status AssetScope::allow_file(const fs::path& file) {
  std::string p = file.string();
  if (!normal_absolute(p)) return failf("not an absolute path: {}", p);
  std::lock_guard lock(mutex_);
  entries_.push_back({p, Entry::File});
  return ok();
}

// The caller holds `mutex_`. Refusing ".." here matters because "/a/../etc" would otherwise pass
// as lying below "/a".
bool AssetScope::matches_lexically(const std::string& p) const {
  if (!normal_absolute(p)) return false;
  for (const auto& e : entries_) {
    const std::string& base = e.path;
    // The closing slash keeps "/a/pic" from covering "/a/pictures". Root is special, since "//"
    // would match no ordinary path.
    std::string prefix = base == "/" ? "/" : base + "/";
    switch (e.kind) {
      case Entry::File:
        if (p == base) return true;
        break;
      case Entry::Tree:
        if (p == base || p.starts_with(prefix)) return true;
        break;
      case Entry::Children:
        // For base "/a" the prefix is "/a/" (3 characters): "/a/b" matches, while "/a/b/c" has
        // another slash at index 4 and does not.
        if (p.starts_with(prefix) && p.size() > prefix.size() &&
            p.find('/', prefix.size()) == std::string::npos)
          return true;
        break;
    }
  }
  return false;
}

bool AssetScope::is_allowed(const fs::path& path) const {
  std::string p = path.string();
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  std::lock_guard lock(mutex_);
  if (!matches_lexically(p)) return false;
  std::error_code ec;
  // A link inside a granted folder must not lead out of it: if "/a/l" points to "/etc/x", the
  // target has to match an entry too. For the same reason, a granted folder that is itself a link
  // needs an entry covering its target.
  fs::path real = fs::canonical(path, ec);
  if (ec) return true;  // nothing there to follow; the read fails on its own
  return matches_lexically(real.string());
}

}  // namespace vyx::framework
