/*
 * Finds a capture time for a source by trying one place after another, then turns that time into a
 * relative folder path. The sidecar's date ends the search at once; otherwise the embedded,
 * scanned and modification dates are gathered first and weighed against each other at the end.
 * Most photo lookups share one read of the file's head, and a reader that is not set is simply
 * skipped.
 */
#include "t_cmds/imports/organize_dates.hpp"

#include <fcntl.h>
#include <time.h>

#include <vector>

#include "metadata/files/sidecars.hpp"
#include "metadata/xmp/fields.hpp"
#include "metadata/xmp/xmp_node.hpp"
#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "t_cmds/fileops/xmp_plan.hpp"
#include "t_cmds/indexing/exif_text.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::imports {
namespace {

// The sidecar's capture date; none on any failure.
std::optional<std::int64_t> organize_xmp_date(const fs::path& primary, fileops::DirIndexCache& index) {
  // Only the first sidecar is considered, and it must be a local regular file before it is read.
  auto sidecars = fileops::xmp_sidecars_of_file(index, primary);
  if (!sidecars || sidecars->empty() || !utils::is_local_regular_file(sidecars->front())) return std::nullopt;
  auto text = sidecars::read_xmp_sidecar_text(sidecars->front());
  if (!text) return std::nullopt;
  auto doc = xmp::parse_xmp(*text);
  if (!doc) return std::nullopt;
  xmp::Properties properties;
  xmp::find_rdf_description(*doc, properties);
  return xmp::read_xmp_capture_date(properties);
}

// The first bytes of a file; none when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> organize_read_head(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::vector<std::uint8_t> head(kOrganizeDateHead);
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // the file ends; a 5000-byte file gives a head of 5000 bytes.
  while (got < head.size()) {
    auto n = platform::read_some(fd.get(), reinterpret_cast<char*>(head.data()) + got, head.size() - got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  return head;
}

std::optional<std::int64_t> organize_parse(const std::optional<std::string>& text) {
  return text ? utils::parse_date_to_timestamp(utils::trim(*text)) : std::nullopt;
}

}  // namespace

Result<std::int64_t> import_capture_time(const indexing::FileReaders& r, const fs::path& primary, std::int32_t kind,
                                         const std::optional<indexing::RawRecord>& raw,
                                         fileops::DirIndexCache& sidecar_index) {
  if (utils::xmp_import_enabled())
    if (auto date = organize_xmp_date(primary, sidecar_index)) return *date;

  auto st = platform::stat_path(primary);
  if (!st) return fail(st.error());
  const std::optional<std::int64_t> modified = utils::system_time_to_unix_secs(st->modified);

  const indexing::FileReaders* readers = &r;
  std::optional<std::int64_t> embedded, scanned;
  if (kind == utils::kKindVideo) {
    if (readers->probe_media_blocking) {
      // A failed probe fails the whole call, whereas a photo whose EXIF cannot be read falls
      // through to the other dates.
      VYX_TRY(indexing::VideoProbe probe, readers->probe_media_blocking(primary.string()));
      embedded = organize_parse(probe.creation_time);
    }
  } else {
    const auto head = organize_read_head(primary);
    std::optional<indexing::ParsedExif> exif;
    if (head && readers->parse_exif_from_bytes) exif = readers->parse_exif_from_bytes(*head);
    // The second read, by path, is kept to JPEG files and to files whose head could not be read.
    if (!exif && readers->read_file_exif &&
        (!head || indexing::is_jpeg_extension(utils::ascii_lower(utils::extension_string(primary).value_or("")))))
      exif = readers->read_file_exif(primary.string());
    std::optional<std::string> original;
    if (exif) original = indexing::format_exif_value(*exif, 0x9003, indexing::ExifDir::exif);
    embedded = organize_parse(original);
    // The camera record is a fallback for RAW files only, and one read earlier saves reading it
    // again.
    if (!embedded && kind == utils::kKindRaw) {
      if (raw) {
        embedded = raw->metadata.timestamp;
      } else if (readers->read_raw_metadata_record) {
        if (auto record = readers->read_raw_metadata_record(primary.string())) embedded = record->metadata.timestamp;
      }
    }
    // The scan runs only when the EXIF gave no text for the tag; 36867 below is the same tag as
    // 0x9003, in decimal.
    if (head && !original && readers->find_tiff_header && readers->scan_exif_ascii_tag) {
      if (auto tiff = readers->find_tiff_header(*head)) {
        scanned = organize_parse(readers->scan_exif_ascii_tag(*head, *tiff, 36867));
        if (!scanned) scanned = organize_parse(readers->scan_exif_ascii_tag(*head, *tiff, 306));
      }
    }
  }
  // An embedded date equal to the modification time gives way to a scanned one. With both at 1000
  // and a scanned 900 the result is 900; without a scanned date it is 1000.
  if (embedded && embedded != modified) return *embedded;
  if (scanned) return *scanned;
  if (embedded) return *embedded;
  if (modified) return *modified;
  return failf("Could not read a date from: {}", utils::path_text(primary));
}

Result<fs::path> dated_import_folder(std::int64_t unix_seconds, const std::string& layout, const fs::path& primary) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  // Rejects a value that does not fit `time_t` or has no local calendar date.
  if (static_cast<std::int64_t>(t) != unix_seconds || !::localtime_r(&t, &local))
    return failf("Invalid capture date: {}", utils::path_text(primary));
  // The slash in a pattern makes a nested folder. The date is local: 1709854200 is 23:30 UTC on 7
  // March 2024, so in a UTC+1 zone "day" gives 2024/2024-03-08.
  const char* pattern = layout == "day" ? "%Y/%Y-%m-%d" : layout == "month" ? "%Y/%Y-%m" : layout == "year" ? "%Y" : nullptr;
  if (!pattern) return fail("Invalid import folder layout");
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &local);
  if (n == 0) return failf("Invalid capture date: {}", utils::path_text(primary));
  return fs::path(std::string(text, n));
}

}  // namespace vyx::imports
