// A library of copies for the review and delete-plan tests: files with their content on disk and
// rows whose size and modification time are the files' own (as indexing writes them), scanned
// by the real duplicate scan. Built on the deletion tests' library, so its trash is pinned to a
// temporary home and its configuration names it as the current library.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "delete_library.hpp"
#include "t_dedup/scan.hpp"
#include "t_sqlite/db_paths.hpp"
#include "testkit.hpp"

namespace vyx::dedup::test {

namespace fs = std::filesystem;

class CopyLibrary : public fileops::DeleteLibrary {
 public:
  // Writes `content` at `rel` (below the library folder; a folder row is made for a new folder)
  // and adds its row.
  std::int64_t copy(const std::string& rel, const std::string& content, const char* subtype = nullptr,
                    std::optional<std::int64_t> partner = std::nullopt) {
    const fs::path path = dir() / rel;
    fs::create_directories(path.parent_path());
    testkit::write_file(path, content);
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    auto c = connect();
    const std::int64_t folder = folder_id(c, path.parent_path());
    EXPECT_TRUE(sqlite::execute(c,
                                "INSERT INTO afiles (folder_id, name, size, modified_at, file_type, media_subtype, "
                                "live_photo_video_id) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
                                folder, path.filename().string(), static_cast<std::int64_t>(content.size()),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                subtype ? std::optional<std::string>(subtype) : std::nullopt, partner));
    return c.last_insert_rowid();
  }
  void pair(std::int64_t owner, const char* subtype, std::int64_t partner) {
    sql("UPDATE afiles SET media_subtype = '" + std::string(subtype) + "', live_photo_video_id = " +
        std::to_string(partner) + " WHERE id = " + std::to_string(owner));
  }

  // The whole library scanned to its end.
  void scan(bool group_raw_pairs = false) {
    ScanParts<DedupScanStatus> parts;
    parts.running->store(true);
    ScanRequest request;
    request.group_raw_pairs = group_raw_pairs;
    ::testing::internal::CaptureStdout();
    run_dedup_scan(std::move(request), parts, db::current_db_path(), [](const DedupScanStatus&) {}, {});
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(parts.status->value.state, "finished");
  }

  void sql(const std::string& statement) {
    auto c = connect();
    auto s = c.exec(statement);
    ASSERT_TRUE(s) << s.error() << " in " << statement;
  }
  std::int64_t value(const std::string& query) {
    auto c = connect();
    auto v = sqlite::query_value<std::int64_t>(c, query);
    EXPECT_TRUE(v) << v.error() << " in " << query;
    return v.value_or(-1);
  }
  std::int64_t group_of(std::int64_t file) {
    return value("SELECT group_id FROM duplicate_group_items WHERE file_id = " + std::to_string(file));
  }
  std::int64_t keep_of(std::int64_t group) {
    return value("SELECT file_id FROM duplicate_group_items WHERE is_keep = 1 AND group_id = " + std::to_string(group));
  }
  fs::path path_of(std::int64_t file) {
    auto c = connect();
    return sqlite::query_value<std::string>(
               c, "SELECT f.path || '/' || a.name FROM afiles a JOIN afolders f ON f.id = a.folder_id WHERE a.id = ?1",
               file)
        .value_or("");
  }
  bool row(std::int64_t file) { return has_row(file); }

  // The digests of every file below the library folder.
  std::multiset<std::string> contents_on_disk() {
    std::multiset<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir()))
      if (e.is_regular_file()) out.insert(testkit::read_file(e.path()));
    return out;
  }

  // Rewrites the file in place and puts its size and modification time back, as an editor
  // that keeps the times might.
  void edit_in_place(std::int64_t file, const std::string& content) {
    const fs::path p = path_of(file);
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    ASSERT_EQ(content.size(), static_cast<std::size_t>(st.st_size));
    testkit::write_file(p, content);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

 private:
  std::int64_t folder_id(sqlite::Connection& c, const fs::path& folder) {
    if (auto id = sqlite::query_optional<std::int64_t>(c, "SELECT id FROM afolders WHERE path = ?1", folder.string());
        id && *id)
      return **id;
    EXPECT_TRUE(sqlite::execute(c, "INSERT INTO afolders (album_id, name, path) VALUES (1, ?1, ?2)",
                                folder.filename().string(), folder.string()));
    return c.last_insert_rowid();
  }
};

}  // namespace vyx::dedup::test
