// The asset-protocol scope: which local files the webview may load through the asset scheme.
// Patterns come from the manifest ("$HOME/**", "/media/**", ...) with their folder variables
// resolved; the shell adds album folders at run time. A path is allowed when it is absolute,
// has no "." or ".." component, and lies inside an allowed folder ("/**": the folder and
// everything below it; "/*": its direct children) or equals an allowed file. Thread-safe.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::framework {

// Folder variables of scope patterns, resolved for this user ($HOME, $PICTURES, $VIDEOS,
// $DOCUMENT, $DESKTOP, $DOWNLOAD, $APPCACHE, $APPDATA, ...). A variable that cannot be resolved
// makes its pattern inert.
struct ScopeFolders {
  std::string home, pictures, videos, documents, desktop, downloads, app_cache, app_data;
  static ScopeFolders for_user(std::string_view identifier);
};

class AssetScope {
 public:
  AssetScope() = default;
  AssetScope(const std::vector<std::string>& patterns, const ScopeFolders& folders);

  // Adds a folder with everything below it. Fails for a relative or empty path.
  Status allow_directory(const std::filesystem::path& dir, bool recursive = true);
  Status allow_file(const std::filesystem::path& file);

  // Whether the path may be served. The path is judged as text, and then once more with its
  // symbolic links resolved when it exists, so a link cannot lead out of the scope.
  bool is_allowed(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::string path;  // absolute, no trailing "/"
    enum Kind { File, Children, Tree } kind;
  };
  bool matches_lexically(const std::string& path) const;
  void add_pattern(std::string pattern, const ScopeFolders& folders);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vyx::framework
