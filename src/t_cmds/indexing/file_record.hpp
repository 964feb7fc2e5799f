// A fresh file record from one media file on disk: what the file system and the file's own
// bytes say about it, before the library adds what only it knows (id, album, user edits, tags,
// thumbnails, pairs). For each column the first source with a value wins: the file system, the
// kind's reader (image header and EXIF, RAW camera record, video probe), byte-level fallbacks
// over the file's first 128 KiB, the embedded-metadata reader, then derived values (lens maker,
// place, sort key, prompt). Blocking; reads the file, never writes it, holds no connection.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_cmds/indexing/file_readers.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/folder_info.hpp"

namespace vyx::indexing {

inline constexpr std::size_t kHeadBytes = 131'072;
inline constexpr std::size_t kLeadBytes = 512;

// Kind 1 image, 2 video, 3 RAW (decided by extension); any other kind gets only the file-system
// facts, the format label, the prompt text and the sort key. Fails only when the entry cannot be
// read, a bound dimension reader fails, or a bound video probe fails.
Result<db::AFile> file_info_from_path(const FileReaders& readers, std::int64_t folder_id, const std::string& path,
                                      std::int64_t file_type, std::optional<RawRecord> raw = std::nullopt);
// The same, also handing out the embedded-metadata reader's view of the file when it kept one.
Result<db::AFile> file_info_with_view(const FileReaders& readers, std::int64_t folder_id, const std::string& path,
                                      std::int64_t file_type, std::shared_ptr<const EmbeddedView>& view);

// Times, name, kind, size and identity of one path entry (links not followed).
inline Result<db::FolderInfo> folder_info_from_path(const std::string& path) { return db::read_folder_info(path); }

// The taken date: a candidate that differs from the modified time stands; one equal to it (or
// the modified time itself when there is none) gives way to the date text when that parses.
std::optional<std::int64_t> resolve_optional_value(std::optional<std::int64_t> candidate,
                                                   std::optional<std::int64_t> modified, const OptText& date_text);

// The first Orientation entry (tag 274, type SHORT) in either byte order; 1 to 8, else none.
std::optional<std::uint32_t> scan_orientation_entry(Bytes head);

bool is_jpeg_extension(const std::string& lower_ext);  // jpg jpeg jpe jfif
bool is_heif_extension(const std::string& lower_ext);  // heic heif hif
bool is_tiff_extension(const std::string& lower_ext);  // tif tiff

// Up to `limit` bytes from the start of a file; none when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::string& path, std::size_t limit);

}  // namespace vyx::indexing
