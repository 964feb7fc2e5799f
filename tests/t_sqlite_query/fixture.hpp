// A small scripted library for the query tests, in a fresh schema-24 database that the pool
// reaches as the current library. Local time is pinned to Europe/Berlin and the clock to
// 2025-03-01 12:00 local, so "today" is 1 March.
//
//   album 1 "Photos" /lib/Photos (excludes its first-level folder "Private")
//     /lib/Photos                 a.jpg  x-y.jpg
//     /lib/Photos/2024            b.jpg
//     /lib/Photos/2024/trip       c.mp4  d.CR3  e.heic (Live Photo with f.mov)  f.mov
//     /lib/Photos/Private         g.jpg            (excluded by the album: never visible)
//     /lib/Photos/hidden          h.jpg            (excluded from search: never visible)
//     /lib/Photos/50%_off         50%_off sale.png
//   album 2 "photos" /lib/photos  i.jpg            (a case twin of album 1's folder)
//   album 3 "Photos2" /lib/Photos2 j.jpg           (a sibling whose name starts alike)
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::db::test {

// Pins TZ for the lifetime of the object (SQLite's 'localtime' and ours read the same zone).
class FixedTz {
 public:
  explicit FixedTz(const char* tz) : env_("TZ", tz) { tzset(); }
  ~FixedTz() { tzset(); }

 private:
  testkit::ScopedEnv env_;
};

// An empty current library: a temporary home, a configuration source pointing at "{dir}/lib.db",
// and the schema created.
class EmptyLibrary {
 public:
  EmptyLibrary();
  ~EmptyLibrary();
  // Runs statements on a connection of the test's own.
  void exec(const std::string& sql);
  std::int64_t insert(const std::string& sql);
  const std::string& db_path() const { return path_; }

 private:
  testkit::TempHome home_;
  FixedTz tz_{"Europe/Berlin"};
  std::string path_;
  DbConfigSource previous_;
};

// While one lives, the current library's configuration is settled, as in a running program:
// the source tells its version, so the library's path is kept and may be known without asking
// the configuration (the answers that are ready at once need that).
class SettledConfig {
 public:
  SettledConfig();
  ~SettledConfig();
  SettledConfig(const SettledConfig&) = delete;
  SettledConfig& operator=(const SettledConfig&) = delete;

 private:
  DbConfigSource previous_;
};

struct FileSpec {
  std::string name{};
  std::int64_t folder = 0;
  std::int64_t type = 1;
  std::optional<std::int64_t> taken{}, created{}, modified{};
  std::int64_t size = 100;
  std::optional<std::int64_t> width{}, height{}, duration{};
  std::int64_t rating = 0, flag = 0;
  bool favorite = false;
  std::string make{}, model{}, lens_make{}, lens_model{};
  std::string cc{}, admin1{}, place{};
  std::optional<double> lat{}, lon{};
  std::string comments{};
};

// Inserts the file row of a FileSpec into a library; answers its id.
std::int64_t insert_file(EmptyLibrary& lib, const FileSpec& f);

class FixtureLibrary : public EmptyLibrary {
 public:
  FixtureLibrary();
  std::int64_t id(const std::string& name) const { return ids_.at(name); }
  std::int64_t folder(const std::string& path) const { return folders_.at(path); }
  std::string name_of(std::int64_t id) const;
  std::vector<std::string> names(const std::vector<std::int64_t>& ids) const;
  std::int64_t add_file(const FileSpec& f);

  FakeClock clock{UnixMillis{1740826800'000}};  // 2025-03-01 12:00 in Berlin

 private:
  std::map<std::string, std::int64_t> ids_;
  std::map<std::string, std::int64_t> folders_;
};

// Local midnight-based moments in the fixture's zone.
std::int64_t local_time(int y, int mo, int d, int h = 0, int mi = 0);

// A QueryParams with every required key at its neutral value (no condition).
QueryParams all_files();

// SQLite's plan for `sql` on `c`, one detail a line (tests compare the program's choices with
// it); the error text when the statement cannot be prepared.
std::string query_plan(const sqlite::Connection& c, const std::string& sql,
                       const std::vector<sqlite::Value>& params = {});

}  // namespace vyx::db::test
