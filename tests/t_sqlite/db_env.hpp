// A private library home for database tests: the configuration source points at a temporary
// storage folder with a chosen current library, and the pool starts and ends empty.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::db::test {

class DbEnv {
 public:
  explicit DbEnv(std::string library = "default") : state_(std::make_shared<State>()) {
    state_->library = std::move(library);
    state_->libraries = (home_.path() / "libraries").string();
    auto s = state_;
    old_ = set_db_config_source(DbConfigSource{
        [s]() -> Result<DbConfig> {
          std::lock_guard lock(s->mu);
          return DbConfig{s->storage, s->library};
        },
        [s]() -> Result<std::filesystem::path> {
          std::filesystem::create_directories(s->libraries);
          return std::filesystem::path(s->libraries);
        }});
    clear_pooled_connections();
  }
  ~DbEnv() {
    clear_pooled_connections();
    set_db_config_source(std::move(old_));
  }
  DbEnv(const DbEnv&) = delete;
  DbEnv& operator=(const DbEnv&) = delete;

  void switch_to(std::string library) {
    std::lock_guard lock(state_->mu);
    state_->library = std::move(library);
  }
  void set_storage(std::optional<std::string> dir) {
    std::lock_guard lock(state_->mu);
    state_->storage = std::move(dir);
  }
  std::string db_path() const { return *current_db_path(); }
  std::filesystem::path home() const { return home_.path(); }

  // A plain connection of the test's own (outside the pool and the gate).
  sqlite::Connection raw() const {
    auto c = sqlite::Connection::open(db_path(), kOpenFlags);
    (void)c->exec("PRAGMA foreign_keys = ON");
    return std::move(*c);
  }

 private:
  struct State {
    std::mutex mu;
    std::optional<std::string> storage;
    std::string library;
    std::string libraries;
  };
  testkit::TempHome home_;
  std::shared_ptr<State> state_;
  DbConfigSource old_;
};

}  // namespace vyx::db::test
