// Pieces of the library-database backup: the file-name form of a library name, and the library
// entry of a backup's "backup-info.json".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vyx::db {

// Every character that is not a letter or digit (of any script) and not one of " -._" becomes
// "_"; then surrounding spaces are trimmed.
std::string sanitize_backup_name(std::string_view name);

struct BackupMetaLibrary {
  std::string name;
  std::uint64_t db_size = 0;
};

}  // namespace vyx::db

namespace vyx::json {
template <>
struct Record<db::BackupMetaLibrary> {
  using T = db::BackupMetaLibrary;
  static constexpr std::string_view name = "BackupMetaLibrary";
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("dbSize", &T::db_size));
};
extern template struct Codec<db::BackupMetaLibrary>;
}  // namespace vyx::json
