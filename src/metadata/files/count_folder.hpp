// What an album would hold: one walk of a folder tree under the album's filters (file types,
// excluded first-level folders, the small-image filter), counting folders, images, videos,
// files and bytes. The walker never follows links, skips dot names and unreadable entries with
// their subtrees, and keeps going.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::metadata {

// folders (root included), images (RAW included), image bytes, videos, video bytes, files that
// are not sidecars, their bytes.
using FolderCounts = std::array<std::uint64_t, 7>;

struct CountFilters {
  std::int64_t file_types = 7;  // bit 1 images, 2 videos, 4 RAW
  std::vector<std::string> excluded_folders;
  std::int64_t small_image_threshold = 0;
};

FolderCounts count_folder_files(const std::filesystem::path& root, const CountFilters& filters);

// The blocking work of `count_folder`: "Folder is unavailable" when the folder cannot be listed.
Result<FolderCounts> count_folder_blocking(const std::string& path, const CountFilters& filters);

// Tests: called for every entry before it is read; true makes the walker treat it as unreadable.
void set_count_walk_fault_for_tests(std::function<bool(const std::filesystem::path&)> fault);

}  // namespace vyx::metadata
