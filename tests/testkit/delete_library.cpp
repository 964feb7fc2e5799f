/*
 * Builds a small photo library for each test, on disk and in SQLite, and runs deletions and
 * recovery against it. SetUp creates the database and calls reset(), which leaves one empty folder
 * under fixed ids. Files then come in through put() or add(), and add() also records the id and
 * name that listed() later turns into a deletion request. The helpers that read or change rows go
 * through connect(), while recovery uses the db:: functions.
 */
#include "delete_library.hpp"

#include <gio/gio.h>
#include <stdlib.h>

#include <fstream>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"
#include "t_utils/paths.hpp"

namespace vyx::fileops {

namespace {

struct PinnedTrash {
  fs::path home;
  // mkdtemp writes the chosen name into its argument, so the template has to be a writable array.
  // GLib caches both folders on first use, so calling the two getters here keeps the trash in
  // place even if a test changes HOME later.
  PinnedTrash() {
    char tmpl[] = "/tmp/vyx-trash-XXXXXX";
    home = ::mkdtemp(tmpl);
    // GIO takes the home trash for files on the file system of the home folder.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    (void)g_get_home_dir();
    (void)g_get_user_data_dir();
  }
  ~PinnedTrash() {
    // The error_code overload keeps a failed removal from throwing out of a destructor at process
    // exit.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

// Before main: no test has called GLib yet.
const PinnedTrash pinned;

}  // namespace

const fs::path& trash_home() { return pinned.home; }

// Compares whole lines literally, so `original` must be spelled as the Path line has it. The stem
// drops the last extension: "a.jpg.trashinfo" leads to "Trash/files/a.jpg". With no info folder
// the loop never starts and the result is empty.
fs::path trashed(const fs::path& original) {
  std::error_code ec;
  for (fs::directory_iterator it(pinned.home / "Trash/info", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path());
    std::string line;
    while (std::getline(in, line))
      if (line == "Path=" + original.string()) return pinned.home / "Trash/files" / it->path().stem();
  }
  return {};
}

// Results come back through references because ASSERT_* only works in functions returning void.
// The pool is emptied first so that no connection to an earlier test's library is reused.
void create_test_library(std::string& db_path, std::string& library_id, fs::path& app_data) {
  db::clear_pooled_connections();
  ::testing::internal::CaptureStdout();
  auto created = db::create_db();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(created) << created.error();
  db_path = *db::current_db_path();
  library_id = *config::load_current_library_id();
  app_data = *config::app_data_dir();
}

void DeleteLibrary::SetUp() {
  create_test_library(db_, library_, app_data_);
  // reset() opens db_ and derives dir_ from base_, so both must be set before it runs.
  base_ = home_.path();
  reset();
}

// Runs before the fixture's members are destroyed, so pooled connections are closed while home_
// still exists.
void DeleteLibrary::TearDown() { db::clear_pooled_connections(); }

sqlite::Connection DeleteLibrary::connect() {
  auto c = sqlite::Connection::open(db_, db::kOpenFlags);
  EXPECT_TRUE(c);
  EXPECT_TRUE(c->busy_timeout(db::kBusyTimeoutMs));
  // The fixture's own writes need no flush: the harness sets up hundreds of libraries.
  EXPECT_TRUE(c->exec("PRAGMA synchronous = OFF"));
  return std::move(*c);
}

void DeleteLibrary::use_folder(const fs::path& base) {
  base_ = base;
  reset();
}

void DeleteLibrary::reset() {
  std::error_code ec;
  // Must come before dir_ is reassigned: after use_folder() it still names the folder under the
  // old base. It is empty on the first call.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  dir_ = base_ / "lib";
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_);
  fs::remove_all(op_record_folder(app_data_, library_), ec);
  next_id_ = 1;
  names_.clear();
  auto c = connect();
  // Rows that refer to others go first: thumbnails, files, folders, then albums.
  ASSERT_TRUE(c.exec("DELETE FROM athumbs; DELETE FROM afiles; DELETE FROM afolders; DELETE FROM albums"));
  ASSERT_TRUE(sqlite::execute(c, "INSERT INTO albums (id, name, path) VALUES (1, 'lib', ?1)", dir_.string()));
  ASSERT_TRUE(sqlite::execute(c, "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'lib', ?1)", dir_.string()));
}

void DeleteLibrary::put(const std::string& name) { testkit::write_file(dir_ / name, "bytes of " + name); }

// Pairs need two steps: the first file cannot name a partner whose id is not given out yet, so
// set_partner() completes it later. The size column is 1 whatever the content.
std::int64_t DeleteLibrary::add(const std::string& name, const char* subtype, std::optional<std::int64_t> partner) {
  put(name);
  const std::int64_t id = next_id_++;
  names_[id] = name;
  auto c = connect();
  EXPECT_TRUE(sqlite::execute(c,
                              "INSERT INTO afiles (id, folder_id, name, size, media_subtype, live_photo_video_id) "
                              "VALUES (?1, 1, ?2, 1, ?3, ?4)",
                              id, name, subtype ? std::optional<std::string>(subtype) : std::nullopt, partner));
  return id;
}

bool DeleteLibrary::there(const std::string& name) const { return utils::path_entry_exists(dir_ / name); }

// An id that add() never gave out yields the path "?" in the folder, which lets a test ask for an
// unknown file.
BatchDeleteFile DeleteLibrary::listed(std::int64_t id) const {
  auto it = names_.find(id);
  return {id, (dir_ / (it == names_.end() ? "?" : it->second)).string()};
}

bool DeleteLibrary::has_row(std::int64_t id) {
  auto c = connect();
  return sqlite::query_value<bool>(c, "SELECT EXISTS (SELECT 1 FROM afiles WHERE id = ?1)", id).value_or(false);
}

// A failed query, a missing row and a NULL subtype all give an empty result.
std::optional<std::string> DeleteLibrary::subtype_of(std::int64_t id) {
  auto c = connect();
  auto v = sqlite::query_optional<std::optional<std::string>>(c, "SELECT media_subtype FROM afiles WHERE id = ?1", id);
  return v && *v ? **v : std::nullopt;
}

// Leaves names_ and the file alone, so listed() still gives the old path and the row no longer
// matches it.
void DeleteLibrary::rename_row(std::int64_t id, const std::string& name) {
  auto c = connect();
  EXPECT_TRUE(sqlite::execute(c, "UPDATE afiles SET name = ?1 WHERE id = ?2", name, id));
}

void DeleteLibrary::set_partner(std::int64_t id, std::int64_t partner) {
  auto c = connect();
  EXPECT_TRUE(sqlite::execute(c, "UPDATE afiles SET live_photo_video_id = ?1 WHERE id = ?2", partner, id));
}

void DeleteLibrary::drop_row(std::int64_t id) {
  auto c = connect();
  EXPECT_TRUE(sqlite::execute(c, "DELETE FROM afiles WHERE id = ?1", id));
}

void DeleteLibrary::give_thumbnail(std::int64_t id) {
  auto c = connect();
  EXPECT_TRUE(sqlite::execute(c, "INSERT INTO athumbs (file_id, error_code, thumb_data) VALUES (?1, 0, x'00')", id));
}

bool DeleteLibrary::has_thumbnail(std::int64_t id) {
  auto c = connect();
  // A failed query counts as a thumbnail still present, the opposite of has_row(), where it counts
  // as no row.
  return sqlite::query_value<bool>(c, "SELECT EXISTS (SELECT 1 FROM athumbs WHERE file_id = ?1)", id).value_or(true);
}

DeleteRun DeleteLibrary::run(const platform::FileSteps& steps, bool permanently,
                             std::function<int(std::string_view)> point) const {
  return DeleteRun{{steps, std::move(point), app_data_, library_}, permanently};
}

// A given `path` replaces the one recorded for the id, so a test can send an id with a path that
// does not belong to it.
Result<BatchDeleteResult> DeleteLibrary::delete_one(std::int64_t id, bool permanently, bool group,
                                                    std::optional<fs::path> path) {
  const platform::FileSteps steps;
  return delete_file_with_companions(run(steps, permanently), id, path ? *path : fs::path(listed(id).file_path), group);
}

Result<BatchDeleteResult> DeleteLibrary::batch(const platform::FileSteps& steps, const std::vector<BatchDeleteFile>& files,
                                               bool permanently, bool group,
                                               const std::optional<FileDeleteSelection>& selection,
                                               std::function<int(std::string_view)> point) {
  return batch_delete_files_blocking(run(steps, permanently, std::move(point)), files, group, selection);
}

bool DeleteLibrary::no_record_left() const {
  std::error_code ec;
  const fs::path folder = op_record_folder(app_data_, library_);
  return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

RecoveryReport DeleteLibrary::recover() {
  // A failed load is passed on as an error, while a missing row is a success with an empty value,
  // so recovery can tell the two apart.
  const RowLookup rows = [](std::int64_t id) -> Result<std::optional<RowPlace>> {
    VYX_TRY(std::optional<db::AFile> file, db::load_file(id));
    if (!file) return std::optional<RowPlace>();
    return std::optional<RowPlace>(RowPlace{file->folder_id, file->name});
  };
  const RowRemover remove = [](const std::vector<std::int64_t>& ids) -> Status {
    VYX_TRY_STATUS(db::delete_file_rows(ids));
    return ok();
  };
  return recover_file_operations(platform::FileSteps(), app_data_, library_, rows, remove);
}

}  // namespace vyx::fileops
