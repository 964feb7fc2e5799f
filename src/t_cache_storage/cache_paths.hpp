// Path rules of the thumbnail cache shared by the clean-up, the cache move and its recovery:
// which names may become a folder below the root, when two cache locations nest, which album
// folders of a root belong to a move, and flushing a folder so that renames in it last.
// Paths are compared by their components and case-exactly; links are never followed into.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::cache {

inline constexpr std::string_view kInvalidLibraryId = "Invalid library ID";
inline constexpr std::string_view kNestedCacheLocation =
    "The new cache location cannot contain or be inside the current cache location.";
inline constexpr std::string_view kSymlinkedLibraryFolder = "Cannot migrate a symlinked thumbnail library directory.";
inline constexpr std::string_view kSymlinkedAlbumFolder = "Cannot migrate a symlinked thumbnail album directory.";

// Exactly one plain path component: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_path_name(std::string_view name);
// A signed 64-bit decimal number ("12", "-3", "+7"), as album folders are named.
bool is_album_folder_name(std::string_view name);

// `inner` equals `outer` or lies below it, by whole components ("/a/bc" is not inside "/a/b").
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// The same folder by components, whatever "." or trailing separators either is written with.
bool same_cache_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The entry itself is a symbolic link (an absent entry is not).
bool is_symlink_entry(const std::filesystem::path& p);
// Fails with kNestedCacheLocation when the paths differ and one lies inside the other.
Status check_cache_nesting(const std::filesystem::path& a, const std::filesystem::path& b);

// The album folders of `root` that a move carries, as "<library id>/<album id>", for the given
// library ids in their order. Folders of other libraries, entries that are not numbers and plain
// files in a library folder are left out; a linked library or album folder fails.
Result<std::vector<std::filesystem::path>> list_cache_album_trees(const std::filesystem::path& root,
                                                                  const std::vector<std::string>& library_ids);

// Visits every entry below `dir` with its own kind (a link is reported, never followed). A walk
// error or a failing visit ends the walk with its text.
Status walk_cache_tree(const std::filesystem::path& dir,
                       const std::function<Status(const std::filesystem::path&, std::filesystem::file_status)>& visit);

// The number of regular files below each tree of `root`; any link fails (a move would carry it).
// `stop` is asked before each file; none when it said yes.
inline constexpr std::string_view kSymlinkedCacheFiles = "Cannot migrate symlinked cache files.";
Result<std::optional<std::uint64_t>> count_cache_tree_files(const std::filesystem::path& root,
                                                            const std::vector<std::filesystem::path>& trees,
                                                            const std::function<bool()>& stop = {});

// fsync of the folder, so that a create or rename inside it survives a crash of the machine.
// Errors are ignored: some file systems cannot flush folders, and nothing depends on it failing.
void flush_directory(const std::filesystem::path& dir);

}  // namespace vyx::cache
