/*
 * Sets up a real database and temporary folder for the duplicate tests, runs scans over them and
 * reads the stored result back. The constructor creates the schema, then one album and one root
 * folder, whose ids the later inserts fall back on. Tests add rows and files, run scan(), and
 * compare groups(), hashes() or events(). Setup and queries share the one connection raw_, while
 * the scan is given the database path. Database errors are thrown as exceptions, so helpers can
 * return plain values and a failed setup stops the test.
 */
#include "dedup_library.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "t_sqlite/create_db.hpp"

namespace vyx::dedup::test {

namespace {

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

}  // namespace

DedupLibrary::DedupLibrary(std::string library) : env_(std::move(library)) {
  // create_db() takes no library name, so env_ has to be set up first. The capture keeps its
  // output out of the test log and ends before the result is checked: gtest allows one stdout
  // capture at a time, and a throw in between would leave it open.
  testing::internal::CaptureStdout();
  auto created = db::create_db();
  testing::internal::GetCapturedStdout();
  if (!created) throw std::runtime_error(created.error());
  raw_ = env_.raw();
  // The test's own writes need not survive a power cut.
  exec("PRAGMA synchronous = OFF");
  must(sqlite::execute(raw_, "INSERT INTO albums (name, path) VALUES ('album', ?1)", dir_.path().string()));
  // Must be read before the next insert on this connection, which replaces the value.
  album_ = raw_.last_insert_rowid();
  must(sqlite::execute(raw_, "INSERT INTO afolders (album_id, name, path) VALUES (?1, 'album', ?2)", album_,
                       dir_.path().string()));
  root_folder_ = raw_.last_insert_rowid();
}

DedupLibrary::~DedupLibrary() { raw_.close(); }

// Takes several statements in one string, separated by semicolons. The SQL is added to the error
// text to show which call failed.
void DedupLibrary::exec(const std::string& sql) {
  if (auto s = raw_.exec(sql); !s) throw std::runtime_error(s.error() + " in " + sql);
}

std::int64_t DedupLibrary::count(const std::string& sql) { return must(sqlite::query_value<std::int64_t>(raw_, sql)); }

// The directory is made at dir()/rel even when `stored_path` differs, so a test can let the row
// and the disk disagree. The row's name is the last component: "sub/dir" is stored as "dir".
std::int64_t DedupLibrary::folder(const std::string& rel, std::optional<std::string> stored_path) {
  const auto path = dir_.path() / rel;
  std::filesystem::create_directories(path);
  must(sqlite::execute(raw_, "INSERT INTO afolders (album_id, name, path) VALUES (?1, ?2, ?3)", album_,
                       path.filename().string(), stored_path.value_or(path.string())));
  return raw_.last_insert_rowid();
}

std::int64_t DedupLibrary::file(const std::string& name, const std::string& content, const FileSpec& spec) {
  const std::int64_t folder_id = spec.folder.value_or(root_folder_);
  // The target comes from the folder's row, so a folder with its own `stored_path` gets the file
  // there and not below dir().
  const auto folder_path = must(sqlite::query_value<std::string>(raw_, "SELECT path FROM afolders WHERE id = ?1", folder_id));
  testkit::write_file(std::filesystem::path(folder_path) / name, content);
  return row(name, static_cast<std::int64_t>(content.size()), spec);
}

// The values must stay in the order of the column list. `partner` goes into live_photo_video_id
// for any subtype, so a raw_jpeg_pair row names its JPEG there as well.
std::int64_t DedupLibrary::row(const std::string& name, std::int64_t size, const FileSpec& spec) {
  must(sqlite::execute(raw_,
                       "INSERT INTO afiles (folder_id, name, size, file_type, taken_date, created_at, modified_at, "
                       "media_subtype, live_photo_video_id, width, height, format_label) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                       spec.folder.value_or(root_folder_), name, size, spec.file_type, spec.taken_date,
                       spec.created_at, spec.modified_at, spec.media_subtype, spec.partner, spec.width, spec.height,
                       spec.format_label));
  return raw_.last_insert_rowid();
}

// Size and time are copied from the file's row, which makes the hash current until that row
// changes; a missing modification time is stored as 0. An unknown id selects nothing, so no hash
// is written and no error is raised.
void DedupLibrary::hash(std::int64_t file_id, const std::string& hash) {
  must(sqlite::execute(raw_,
                       "INSERT OR REPLACE INTO file_hashes (file_id, hash, file_size, mtime, computed_at) "
                       "SELECT id, ?2, size, COALESCE(modified_at, 0), 1 FROM afiles WHERE id = ?1",
                       file_id, hash));
}

std::filesystem::path DedupLibrary::path_of(std::int64_t file_id) {
  return must(sqlite::query_value<std::string>(
      raw_, "SELECT f.path || '/' || a.name FROM afiles a JOIN afolders f ON f.id = a.folder_id WHERE a.id = ?1",
      file_id));
}

std::string DedupLibrary::other_library(const std::string& name) {
  env_.switch_to(name);
  testing::internal::CaptureStdout();
  auto created = db::create_db();
  testing::internal::GetCapturedStdout();
  if (!created) throw std::runtime_error(created.error());
  // The path has to be read while the new library is current, before the switch back.
  const std::string path = env_.db_path();
  env_.switch_to("default");
  db::clear_pooled_connections();
  return path;
}

DedupScanStatus DedupLibrary::scan(ScanRequest request, ScanOptions options) {
  ScanParts<DedupScanStatus> parts;
  // The scan gets its running flag and status from the caller, so both are set to the running
  // state before it starts. Old events are dropped, which leaves events() with those of the latest
  // scan only.
  parts.running->store(true);
  parts.status->value = DedupScanStatus{"running", 0, 0, 0, true, 0};
  events_.clear();
  run_dedup_scan(std::move(request), parts, db::current_db_path(),
                 [this](const DedupScanStatus& s) { events_.push_back(s); }, options);
  return parts.status->value;
}

std::vector<StoredGroup> DedupLibrary::groups() {
  auto st = must(raw_.prepare(
      "SELECT g.hash, i.file_id, i.is_keep FROM duplicate_groups g JOIN duplicate_group_items i ON i.group_id = g.id "
      "ORDER BY g.id, i.file_id"));
  std::map<std::string, StoredGroup> by_hash;
  // The map sorts by hash, so this list keeps the order of the group ids: group 1 "S" and group 2
  // "J" come out as S, J. Groups without items follow at the end, whatever their id.
  std::vector<std::string> order;
  while (must(st.step())) {
    auto hash = must(st.row().get<std::string>(0));
    auto [it, fresh] = by_hash.try_emplace(hash);
    if (fresh) {
      it->second.hash = hash;
      order.push_back(hash);
    }
    it->second.items[must(st.row().get<std::int64_t>(1))] = static_cast<int>(must(st.row().get<std::int64_t>(2)));
  }
  std::vector<StoredGroup> out;
  for (const auto& h : order) out.push_back(by_hash[h]);
  // Groups without items are listed too, so that a test sees them.
  auto empty = must(raw_.prepare("SELECT hash FROM duplicate_groups WHERE id NOT IN (SELECT group_id FROM duplicate_group_items)"));
  while (must(empty.step())) out.push_back(StoredGroup{must(empty.row().get<std::string>(0)), {}});
  return out;
}

// Lists the rows as stored, including hashes that no longer match their file's size or time.
std::map<std::int64_t, std::string> DedupLibrary::hashes() {
  auto st = must(raw_.prepare("SELECT file_id, hash FROM file_hashes"));
  std::map<std::int64_t, std::string> out;
  while (must(st.step())) out[must(st.row().get<std::int64_t>(0))] = must(st.row().get<std::string>(1));
  return out;
}

}  // namespace vyx::dedup::test
