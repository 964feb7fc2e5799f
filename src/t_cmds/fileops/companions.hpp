// What follows a media file when it is renamed, moved or copied, besides its XMP sidecars
// (xmp_plan.hpp): its companion file by the library (a Live Photo video, a RAW file's JPEG)
// and its Apple ".aae" sidecars, "{stem}.aae" or "{name}.aae" with ASCII case ignored.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/fileops/dir_index.hpp"

namespace vyx::fileops {

namespace fs = std::filesystem;

// The Apple sidecars of a media file: regular files (links followed) of its folder named, in
// ASCII lower case, "{stem}.aae" or "{name}.aae"; those of the stem first, each in listing order, each file once.
std::vector<fs::path> apple_sidecar_paths(const fs::path& media);

// The same through the listings of `cache`. The Apple sidecar candidates of the folders listed so far: folder -> (name in ASCII lower
// case, ending in ".aae") -> the entries of that name, listing order. One listing per folder
// for an operation that looks at many files of one folder (a batch rename).
using AppleSidecarCache = std::map<fs::path, std::multimap<std::string, fs::path>>;
std::vector<fs::path> apple_sidecar_paths(AppleSidecarCache& cache, const fs::path& media);
// The same through the folder's directory index (listed again only when the folder changed): a
// transfer batch looks at each folder once.
std::vector<fs::path> apple_sidecar_paths(DirIndexCache& cache, const fs::path& media);

// The path's text (invalid sequences replaced), the key under which two paths are one target.
// Letter case is kept: names are case-exact on Linux, as in every identity key of the program.
std::string ascii_path_key(const fs::path& path);

// A companion of a group: a library file (with its id) or an Apple sidecar.
struct CompanionEntry {
  std::optional<std::int64_t> library_id;
  fs::path path;
  bool apple_sidecar = false;
};

struct CompanionTarget {
  std::optional<std::int64_t> library_id;
  fs::path source, target;
  bool operator==(const CompanionTarget&) const = default;
};

// Where the companions go when the main file goes from `old_main` to `new_main`: an Apple
// sidecar follows the name it followed (left out when it followed neither), a companion file
// takes the new stem with its own extension (left out without one). Entries that stay where
// they are are left out. "Invalid target path: {}" when the new path lacks a folder, stem or
// name as text.
Result<std::vector<CompanionTarget>> resolve_sidecar_target(const fs::path& old_main, const fs::path& new_main,
                                                            const std::vector<CompanionEntry>& entries);

}  // namespace vyx::fileops
