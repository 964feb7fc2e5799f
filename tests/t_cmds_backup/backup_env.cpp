/*
 * Sets up library state through the program's own config and path functions, so the commands under
 * test find it where they look, and handles archives with libzip directly, so their bytes are
 * judged apart from the backup code. A test calls add_library first. The paths and registry reads
 * then follow from what it stored, and mark_of tells which library's rows a file holds. Setup
 * failures are thrown as std::runtime_error, while mark_of returns empty text.
 */
#include "backup_env.hpp"

#include <stdexcept>

#include <zip.h>

#include "t_config/config_store.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::backup::test {
namespace fs = std::filesystem;

// home_ is built before this body runs, so the pool is emptied and the config read with the
// private home in place.
BackupHome::BackupHome() {
  db::clear_pooled_connections();
  if (auto c = config::read_app_config(); !c) throw std::runtime_error(c.error());
}

// Runs before home_ is destroyed, so pooled connections are dropped first.
BackupHome::~BackupHome() { db::clear_pooled_connections(); }

// The id "x" need not be registered, as only the parent directory of its path is used.
fs::path BackupHome::storage_dir() const {
  auto p = db::library_db_file_path(db::DbConfig{}, "x");
  if (!p) throw std::runtime_error(p.error());
  return fs::path(*p).parent_path();
}

fs::path BackupHome::db_file(const std::string& id) const { return storage_dir() / (id + ".db"); }

// An id already registered is only renamed and keeps its place in the list. Pass a mark once per
// id: a second CREATE TABLE on the same file fails and throws.
void BackupHome::add_library(const std::string& id, const std::string& name, const std::string& mark) {
  auto r = config::update_app_config([&](config::AppConfig& c) -> Status {
    if (config::Library* lib = c.find_library(id)) {
      lib->name = name;
    } else {
      c.libraries.push_back(config::Library{.id = id, .name = name, .created_at = 1, .state = {}, .hidden = false});
    }
    return ok();
  });
  if (!r) throw std::runtime_error(r.error());
  if (mark.empty()) return;
  auto c = sqlite::Connection::open(db_file(id).string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!c) throw std::runtime_error(c.error().text);
  // In WAL mode, as library databases are.
  if (auto s = c->exec("PRAGMA journal_mode=WAL; CREATE TABLE mark(v TEXT)"); !s)
    throw std::runtime_error(s.error());
  if (auto s = sqlite::execute(*c, "INSERT INTO mark VALUES (?1)", mark); !s) throw std::runtime_error(s.error());
}

config::AppConfig BackupHome::config() const {
  auto c = config::read_app_config();
  if (!c) throw std::runtime_error(c.error());
  return *c;
}

// Opens read-only so that asking about a missing file does not create it.
std::string BackupHome::mark_of(const fs::path& db) {
  auto c = sqlite::Connection::open(db.string(), SQLITE_OPEN_READONLY);
  if (!c) return {};
  auto v = sqlite::query_value<std::string>(*c, "SELECT v FROM mark");
  return v ? *v : std::string();
}

// With duplicate names the first in registry order wins.
fs::path BackupHome::db_of_name(const std::string& name) const {
  for (const config::Library& lib : config().libraries)
    if (lib.name == name) return db_file(lib.id);
  throw std::runtime_error("no library named " + name);
}

std::vector<ArchiveEntry> read_archive(const fs::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!za) throw std::runtime_error("not an archive: " + path.string());
  std::vector<ArchiveEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    ArchiveEntry e{st.name, st.mtime, st.comp_method, 0, 0, {}};
    zip_file_get_external_attributes(za, i, 0, &e.opsys, &e.attributes);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (!f) throw std::runtime_error("unreadable entry " + e.name);
    e.content.resize(st.size);
    const zip_int64_t n = zip_fread(f, e.content.data(), st.size);
    zip_fclose(f);
    if (n != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("short entry " + e.name);
    out.push_back(std::move(e));
  }
  // Frees the handle without writing anything back.
  zip_discard(za);
  return out;
}

void write_archive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) throw std::runtime_error("cannot create " + path.string());
  // zip_source_buffer does not copy, and libzip reads the bytes only in zip_close, so they must
  // live until then. The reserve keeps the strings from moving, which would leave the earlier data
  // pointers dangling.
  std::vector<std::string> kept;
  kept.reserve(entries.size());
  for (const auto& [name, content] : entries) {
    const std::string& bytes = kept.emplace_back(content);
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("cannot add " + name);
  }
  if (zip_close(za) < 0) throw std::runtime_error("cannot write " + path.string());
}

// tm_year counts from 1900, so 80 is 1980, and the zeroed month is January. ZIP times carry no
// zone, hence local time.
std::time_t zip_epoch() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace vyx::backup::test
