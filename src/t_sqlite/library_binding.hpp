// The library a piece of background work started in. Each of its database steps runs under the
// library lock, held shared, after checking that the current database is still the captured
// one; after a switch the step answers "Library changed" and the work writes nothing more.
// Within a step the connections it opens are for the captured library without checking again.
#pragma once
#include <shared_mutex>
#include <string>

#include "core/error.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/db_paths.hpp"

namespace vyx::db {

class LibraryBinding {
 public:
  explicit LibraryBinding(std::string db_path) : db_path_(std::move(db_path)) {}

  // Runs `step` (answering a Result or Status) while the captured library is current.
  template <class F>
  auto run(F&& step) -> decltype(step()) {
    std::shared_lock lock(config::library_lock());
    if (!still_current()) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
    CurrentDbPathScope checked(db_path_);
    return step();
  }
  // The same for a step that answers nothing; false after a switch.
  template <class F>
  bool run_void(F&& step) {
    std::shared_lock lock(config::library_lock());
    if (!still_current()) return false;
    CurrentDbPathScope checked(db_path_);
    step();
    return true;
  }
  // Checks now (under the lock) whether the captured library is still current.
  bool still_bound() {
    std::shared_lock lock(config::library_lock());
    return still_current();
  }
  bool changed() const { return changed_; }
  const std::string& db_path() const { return db_path_; }

 private:
  bool still_current() {
    auto now = current_db_path();
    if (!now || *now != db_path_) changed_ = true;
    return !changed_;
  }

  std::string db_path_;
  bool changed_ = false;
};

}  // namespace vyx::db
