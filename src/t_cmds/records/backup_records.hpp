// The database backup archive's description ("backup-info.json": when it was made and which
// libraries it holds) and the user's choice for each library to restore.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "t_sqlite/backup_names.hpp"

namespace vyx::cmds {

// One library of an archive, as the database module describes it.
using db::BackupMetaLibrary;

struct BackupMetaData {
  std::int64_t created_at = 0;
  std::vector<BackupMetaLibrary> libraries;
};

struct RestoreSelection {
  std::string library_name;
  bool should_rename = false;
};

}  // namespace vyx::cmds

namespace vyx::json {

template <>
struct Record<cmds::BackupMetaData> {
  using T = cmds::BackupMetaData;
  static constexpr std::string_view name = "BackupMetaData";
  static constexpr auto fields =
      std::make_tuple(required("createdAt", &T::created_at), required("libraries", &T::libraries));
};
extern template struct Codec<cmds::BackupMetaData>;

template <>
struct Record<cmds::RestoreSelection> {
  using T = cmds::RestoreSelection;
  static constexpr std::string_view name = "RestoreSelection";
  static constexpr auto fields =
      std::make_tuple(required("libraryName", &T::library_name), required("shouldRename", &T::should_rename));
};
extern template struct Codec<cmds::RestoreSelection>;

}  // namespace vyx::json
