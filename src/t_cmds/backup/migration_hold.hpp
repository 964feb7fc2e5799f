// The database storage migration held for the length of a scope: begun by `begin`, ended on
// every exit.
#pragma once
#include <utility>

#include "core/error.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::backup {

class MigrationHold {
 public:
  static Result<MigrationHold> begin() {
    VYX_TRY_STATUS(db::begin_db_storage_migration());
    return MigrationHold();
  }
  MigrationHold(MigrationHold&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  MigrationHold& operator=(MigrationHold&&) = delete;
  ~MigrationHold() {
    if (held_) db::end_db_storage_migration();
  }

 private:
  MigrationHold() = default;
  bool held_ = true;
};

}  // namespace vyx::backup
