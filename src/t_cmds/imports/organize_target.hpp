// The checks an import-and-organize run makes before it touches anything: the album, the
// source and destination resolved to real paths, the destination inside the album, and the
// source and destination apart (neither inside the other). Paths compare by whole components,
// case-exactly.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::imports {

namespace fs = std::filesystem;

struct OrganizeTarget {
  db::Album album;
  fs::path source, destination, album_root;     // resolved
  std::vector<std::string> destination_names;   // the folders from the album root down to the destination
  std::string structure_name;                   // the source folder's name ("structure" layout)
};

Result<OrganizeTarget> validate_import_organize(std::int64_t album_id, const std::string& source_path,
                                                const std::string& destination_path, const std::string& layout);

// Whether `inner` is `outer` or lies below it, by whole components.
bool path_is_within(const fs::path& inner, const fs::path& outer);

}  // namespace vyx::imports
