/*
 * Converts the archive description between its structs and JSON text, and picks the entry names it
 * records. Reading goes through the field tables below, while writing builds a free JSON value by
 * hand, so a key changed in one place must be changed in the other as well.
 */
#include "t_cmds/backup/backup_info.hpp"

#include <set>

#include <fmt/format.h>

#include "core/json.hpp"
#include "t_sqlite/backup_names.hpp"

namespace vyx::json {

template <>
struct Record<backup::InfoLibrary> {
  using T = backup::InfoLibrary;
  static constexpr std::string_view name = "BackupMetaLibrary";
  // Only the entry name may be absent, so descriptions without it still parse.
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("dbSize", &T::db_size),
                                                 optional("entryName", &T::entry_name));
};

template <>
struct Record<backup::BackupInfo> {
  using T = backup::BackupInfo;
  static constexpr std::string_view name = "BackupMetaData";
  static constexpr auto fields =
      std::make_tuple(required("createdAt", &T::created_at), required("libraries", &T::libraries));
};

}  // namespace vyx::json

namespace vyx::backup {

std::vector<std::string> assign_entry_names(const std::vector<std::string>& library_names) {
  std::set<std::string> taken;
  std::vector<std::string> out;
  out.reserve(library_names.size());
  for (const std::string& name : library_names) {
    const std::string safe = db::sanitize_backup_name(name);
    std::string entry = safe + std::string(kDbSuffix);
    // Numbered names go into the same set as plain ones, so they cannot collide either. "a/b",
    // "a_b" and "a_b_2" become "a_b.db", "a_b_2.db" and "a_b_2_2.db": the third finds its plain
    // name taken by the second and counts from 2 on its own base.
    for (int n = 2; taken.contains(entry); ++n) entry = fmt::format("{}_{}{}", safe, n, kDbSuffix);
    taken.insert(entry);
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::string> serialize_backup_info(const BackupInfo& info) {
  try {
    // A free JSON value keeps its object keys sorted: createdAt, libraries; dbSize, entryName, name.
    json::Value root = json::Value::object();
    root["createdAt"] = info.created_at;
    json::Value libraries = json::Value::array();
    for (const InfoLibrary& lib : info.libraries) {
      json::Value entry = json::Value::object();
      entry["name"] = lib.name;
      entry["dbSize"] = lib.db_size;
      // An absent name leaves the key out instead of writing null.
      if (lib.entry_name) entry["entryName"] = *lib.entry_name;
      libraries.push_back(std::move(entry));
    }
    root["libraries"] = std::move(libraries);
    return json::dump_value(root, 2);
  } catch (const std::exception& e) {  // text that is not UTF-8
    return fail(e.what());
  }
}

Result<BackupInfo> parse_backup_info(std::string_view text) { return json::read_text<BackupInfo>(text); }

}  // namespace vyx::backup
