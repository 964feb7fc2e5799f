// Where a photo goes in a dated layout: its capture time (the XMP sidecar's date when XMP import
// is on, else the embedded date, the date a byte scan of the EXIF block finds, or the file's
// modification time) as a local date, formatted by the layout ("day" 2024/2024-03-07, "month"
// 2024/2024-03, "year" 2024).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_cmds/fileops/dir_index.hpp"
#include "t_cmds/indexing/file_readers.hpp"

namespace vyx::imports {

namespace fs = std::filesystem;

// Bytes of a file's head searched for its dates.
inline constexpr std::size_t kOrganizeDateHead = 131072;

// `raw` is a lone RAW file's camera record read earlier, if any.
Result<std::int64_t> import_capture_time(const indexing::FileReaders& readers, const fs::path& primary, std::int32_t kind,
                                         const std::optional<indexing::RawRecord>& raw,
                                         fileops::DirIndexCache& sidecar_index);

// The layout's sub-folder for a capture time in the process's local time zone.
Result<fs::path> dated_import_folder(std::int64_t unix_seconds, const std::string& layout, const fs::path& primary);

}  // namespace vyx::imports
