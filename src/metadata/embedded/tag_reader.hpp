// The metadata reader: tag records of a file's EXIF, IPTC, maker notes, ICC profile and
// format fields (through Exiv2), and of its XMP (through our own parser, so one set of limits
// guards every packet). Files it has no reader for, and videos, give no records, not a failure;
// I/O errors and broken data of a known format fail with the reader's text.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "metadata/tag_record.hpp"

namespace vyx::metadata {

// Which records a thread's reads produce: all, or only the names listed and every record of
// the general groups listed ("MakerNotes:*"). Made on a thread's first read and kept for the
// thread's life.
struct ReaderOptions {
  bool all = true;
  std::vector<std::string> names;
  std::vector<std::string> groups;  // family-0 groups wanted whole
  bool wants(std::string_view name, std::string_view group0 = {}) const;
};
ReaderOptions& metadata_options_tls();

// Sets up the reader once (the XMP toolkit inside Exiv2 needs a lock before threads use it,
// its log goes quiet, BMFF containers are enabled). Every read calls it; the start-up calls it
// early so that no worker pays for it.
void init_metadata_reader();

// The records of a file's bytes.
Result<TagRecords> read_metadata_tags(std::string_view content, const ReaderOptions& options);

// Reads made since the start (tests count them).
std::uint64_t metadata_reads();

}  // namespace vyx::metadata
