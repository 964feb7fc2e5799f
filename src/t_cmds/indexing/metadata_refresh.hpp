// Rewriting the row of a file that changed on disk (or that the user asked to refresh) while
// keeping what the user and the library added: rating, favourite, flag, rotation, comments,
// tags, pairing, and, while XMP import is on, the dates, position and place it owns. The
// thumbnail and the search embedding are marked stale when what they were made from changed.
// Also the dimension fix-up for files the small-image filter hides. Blocking.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/folder_info.hpp"

namespace vyx::indexing {

// Fails with "Source changed during metadata extraction" (writing nothing) when the file was
// written while it was being read.
Result<db::MetadataRefresh> refresh_file_metadata(const IndexingServices& services, std::int64_t file_id,
                                                  const std::string& path, UnixMillis scan_time);
// The same, giving the fresh row; a warning is only logged. The scan time is stored as the
// row's last_scan_time.
Result<db::AFile> update_file_info_from_disk(const IndexingServices& services, std::int64_t file_id,
                                             const std::string& path, UnixMillis scan_time);

// Stores the measured size of a file the album's small-image filter hides: the number of rows
// changed, or none when no size is known for it.
Result<std::optional<std::int64_t>> fix_image_dimensions(const db::Album& album, const std::string& path,
                                                         std::int32_t kind);

}  // namespace vyx::indexing
