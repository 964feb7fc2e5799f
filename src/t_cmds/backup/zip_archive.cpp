/*
 * Wraps libzip handles so that a backup archive can be built or read with failures returned as
 * text. On the writing side, adding an entry only registers a source, and the data is read,
 * compressed and written when the archive is closed in finish, so sources must stay valid until
 * then. On the reading side, whole-entry reads and copies to a descriptor share one block loop
 * that hands each block to a sink. Each object owns its handle, and a null handle marks one moved
 * from or finished.
 */
#include "t_cmds/backup/zip_archive.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zip.h>

#include "platform/fd.hpp"

namespace vyx::backup {
namespace {

// 1980-01-01 00:00:00, the earliest time a ZIP entry can carry: entries get no time of their own.
constexpr zip_uint16_t kDosTime = 0;
// The DOS date packs years since 1980 from bit 9, the month from bit 5 and the day in the low
// bits, so this is 0 + 32 + 1 = 33. Month and day count from 1; a plain 0 would be no calendar
// date.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A regular file with permissions 0644, in the Unix half of the external attributes.
constexpr zip_uint32_t kUnixRegular0644 = 0100644u << 16;
// zlib's own default level, as `zip` uses it. libzip's default is level 9, which takes about 1.8
// times as long over a library database for an archive some 0.4 % smaller.
constexpr zip_uint32_t kDeflateLevel = 6;

// For a failed zip_open, which leaves no archive to ask and only a code. The text is copied before
// zip_error_fini, which may free the string it came from.
std::string code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

std::string archive_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

Result<EntryHandle> open_entry(zip_t* za, std::uint64_t index) {
  EntryHandle f(zip_fopen_index(za, index, 0));
  if (!f) return fail(archive_text(za));
  return f;
}

// Reads the entry to its end in blocks; libzip checks the checksum when the end is reached.
template <class Sink>
Status read_entry(zip_t* za, std::uint64_t index, Sink&& sink) {
  // The handle closes on every return, a failing sink included. An empty entry gives 0 on the
  // first read, so the sink is never called and the result is still ok.
  VYX_TRY(EntryHandle f, open_entry(za, index));
  std::vector<char> block(1 << 20);
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), block.data(), block.size());
    if (n < 0) return fail(zip_error_strerror(zip_file_get_error(f.get())));
    if (n == 0) return ok();
    VYX_TRY_STATUS(sink(std::string_view(block.data(), static_cast<std::size_t>(n))));
  }
}

}  // namespace

// ---- writer ----------------------------------------------------------------------------------

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) return fail(code_text(code));
  return ZipWriter(za);
}

// Moving a list keeps its elements where they are, so buffer sources already registered with
// libzip still point at valid bytes.
ZipWriter::ZipWriter(ZipWriter&& o) noexcept : za_(std::exchange(o.za_, nullptr)), buffers_(std::move(o.buffers_)) {}

ZipWriter::~ZipWriter() {
  if (za_) zip_discard(za_);
}

Status ZipWriter::set_attributes(std::int64_t index, const std::string& name) {
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za_, i, ZIP_CM_DEFLATE, kDeflateLevel) < 0 ||
      zip_file_set_dostime(za_, i, kDosTime, kDosDate, 0) < 0 ||
      zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_UNIX, kUnixRegular0644) < 0)
    return failf("{}: {}", name, archive_text(za_));
  return ok();
}

Status ZipWriter::add_source(const std::string& name, zip_source_t* src) {
  if (!src) return fail(archive_text(za_));
  const zip_int64_t index = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes over a source only when the add succeeds; after a failure it is still ours to
    // free.
    zip_source_free(src);
    return fail(archive_text(za_));
  }
  return set_attributes(index, name);
}

Status ZipWriter::add_bytes(const std::string& name, std::string bytes) {
  // The source keeps a pointer to these bytes, not a copy, so they must sit in the list before it
  // is made. The final 0 tells libzip not to free them.
  const std::string& kept = buffers_.emplace_back(std::move(bytes));
  return add_source(name, zip_source_buffer(za_, kept.data(), kept.size(), 0));
}

Status ZipWriter::add_file(const std::string& name, const std::filesystem::path& file) {
  // Offset 0 and length -1 take the file from its start to its end.
  return add_source(name, zip_source_file(za_, file.c_str(), 0, -1));
}

Status ZipWriter::finish() {
  // A failed zip_close leaves the archive open, so it has to be discarded here, after its error
  // text has been copied out. Clearing the handle keeps the destructor from discarding it again.
  if (zip_close(za_) < 0) {
    std::string text = archive_text(za_);
    zip_discard(za_);
    za_ = nullptr;
    return fail(std::move(text));
  }
  za_ = nullptr;
  // Only now may the bytes go: zip_close was still reading them.
  buffers_.clear();
  return ok();
}

// ---- reader ----------------------------------------------------------------------------------

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  // Told apart from a damaged archive: a file that can't be opened at all.
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return failf("Failed to open backup file: {}", platform::last_sys_error().message);
  }
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!za) return failf("Failed to read backup zip: {}", code_text(code));
  return ZipReader(za);
}

ZipReader::ZipReader(ZipReader&& o) noexcept : za_(std::exchange(o.za_, nullptr)) {}

ZipReader::~ZipReader() {
  if (za_) zip_discard(za_);
}

Result<std::vector<ZipEntry>> ZipReader::entries() const {
  const zip_int64_t count = zip_get_num_entries(za_, 0);
  std::vector<ZipEntry> out;
  out.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), 0, &st) < 0) return fail(archive_text(za_));
    if (!(st.valid & ZIP_STAT_NAME)) return fail(code_text(ZIP_ER_INCONS));
    // A size libzip does not know is reported as 0, so 0 does not prove that an entry is empty.
    out.push_back(ZipEntry{static_cast<std::uint64_t>(i), st.name, (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
  }
  return out;
}

std::optional<std::uint64_t> ZipReader::find(const std::string& name) const {
  const zip_int64_t i = zip_name_locate(za_, name.c_str(), 0);
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

Result<std::string> ZipReader::read_all(std::uint64_t index) const {
  std::string out;
  VYX_TRY_STATUS(read_entry(za_, index, [&](std::string_view block) {
    out.append(block);
    return ok();
  }));
  return out;
}

Status ZipReader::copy_to(std::uint64_t index, int fd, std::string* write_error) const {
  return read_entry(za_, index, [&](std::string_view block) -> Status {
    if (auto w = platform::write_all(fd, block); !w) {
      // Set only when the write fails, which lets a caller such as the restore tell a full disk
      // from a damaged entry.
      if (write_error) *write_error = w.error().message;
      return fail(w.error());
    }
    return ok();
  });
}

}  // namespace vyx::backup
