// A private library for the duplicate tests: its database rows and, beside them, the files they
// name in a temporary folder. Files are rows with real content; sizes and dates are set by the
// test (the scan trusts the rows, as it does for an indexed library).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "t_dedup/scan.hpp"
#include "t_sqlite/db_env.hpp"  // tests/t_sqlite
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::dedup::test {

struct FileSpec {
  std::optional<std::int64_t> taken_date;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> modified_at = 1700000000;
  std::optional<std::string> media_subtype;
  std::optional<std::int64_t> partner;  // live_photo_video_id
  std::int64_t file_type = 1;
  std::optional<std::int64_t> width, height;
  std::optional<std::string> format_label;
  std::optional<std::int64_t> folder;  // the library's first folder when absent
};

// One group as stored: its hash and its members (file id -> is_keep), by file id.
struct StoredGroup {
  std::string hash;
  std::map<std::int64_t, int> items;
};

class DedupLibrary {
 public:
  explicit DedupLibrary(std::string library = "default");
  ~DedupLibrary();

  db::test::DbEnv& env() { return env_; }
  sqlite::Connection& raw() { return raw_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  void exec(const std::string& sql);
  std::int64_t count(const std::string& sql);

  // A folder below the album ("sub/dir"); its stored path as given when `stored_path` is set.
  std::int64_t folder(const std::string& rel, std::optional<std::string> stored_path = std::nullopt);
  // Writes `content` to the folder and adds its row (size = the content's length).
  std::int64_t file(const std::string& name, const std::string& content, const FileSpec& spec = {});
  // The row alone, no file on disk.
  std::int64_t row(const std::string& name, std::int64_t size, const FileSpec& spec = {});
  // A current hash row for the file (its size and modification time as stored).
  void hash(std::int64_t file_id, const std::string& hash);
  std::filesystem::path path_of(std::int64_t file_id);
  // Makes the empty library `name` beside this one, which stays current; answers its database.
  std::string other_library(const std::string& name);

  // Runs a scan on this thread to its end; the events it sent are kept.
  DedupScanStatus scan(ScanRequest request = {}, ScanOptions options = {});
  const std::vector<DedupScanStatus>& events() const { return events_; }

  std::vector<StoredGroup> groups();
  std::map<std::int64_t, std::string> hashes();

 private:
  db::test::DbEnv env_;
  testkit::TempDir dir_;
  sqlite::Connection raw_;
  std::int64_t album_ = 0;
  std::int64_t root_folder_ = 0;
  std::vector<DedupScanStatus> events_;
};

}  // namespace vyx::dedup::test
