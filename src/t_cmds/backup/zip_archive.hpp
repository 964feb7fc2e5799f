// The ZIP archive of a backup, over libzip: a writer that adds entries with fixed attributes
// (deflate at zlib's default level 6, permissions 0644, time 1980-01-01 00:00:00, UTF-8 names)
// and writes them all when it is finished, and a reader that checks the archive's directories
// when it opens and each entry's checksum as the entry is read to its end. Errors are libzip's
// texts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

struct zip;
struct zip_source;

namespace vyx::backup {

class ZipWriter {
 public:
  // A new, empty archive to be written at `path` (an existing file there is replaced by finish).
  static Result<ZipWriter> create(const std::filesystem::path& path);
  ZipWriter(ZipWriter&& o) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();  // unfinished: nothing is written

  // The bytes are kept by the writer until finish.
  Status add_bytes(const std::string& name, std::string bytes);
  // The file is read when the archive is finished.
  Status add_file(const std::string& name, const std::filesystem::path& file);
  // Writes the archive with its central directory.
  Status finish();

 private:
  explicit ZipWriter(struct zip* za) : za_(za) {}
  // Adds the entry from a new source (null: the failure libzip recorded); the source is freed
  // when it can't be added.
  Status add_source(const std::string& name, struct zip_source* src);
  Status set_attributes(std::int64_t index, const std::string& name);
  struct zip* za_;
  std::list<std::string> buffers_;  // stable addresses for the buffer sources
};

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t size = 0;
};

class ZipReader {
 public:
  // Fails with "Failed to open backup file: {}" when the file can't be opened and with
  // "Failed to read backup zip: {}" when it is no consistent ZIP archive.
  static Result<ZipReader> open(const std::filesystem::path& path);
  ZipReader(ZipReader&& o) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  // Every entry in index order; failures are the entry's libzip text.
  Result<std::vector<ZipEntry>> entries() const;
  std::optional<std::uint64_t> find(const std::string& name) const;
  // The whole entry; fails with libzip's text (a checksum mismatch included).
  Result<std::string> read_all(std::uint64_t index) const;
  // Streams the entry into the open file, in blocks; fails with libzip's text, or with the
  // system's text of a failed write (as `write_error`).
  Status copy_to(std::uint64_t index, int fd, std::string* write_error = nullptr) const;

 private:
  explicit ZipReader(struct zip* za) : za_(za) {}
  struct zip* za_;
};

}  // namespace vyx::backup
