// Folder creation and renaming (see folder_ops.hpp).
#include "t_cmds/albums/folder_ops.hpp"

#include <filesystem>
#include <system_error>

#include "core/diag.hpp"
#include "t_sqlite/album_rows.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::albums {

namespace fs = std::filesystem;

std::optional<std::string> create_folder(const std::string& parent, const std::string& folder_name) {
  // The name is checked before the join: with `/`, an absolute right-hand side replaces the
  // parent, and ".." would climb out of it.
  if (!db::is_plain_folder_name(folder_name)) {
    diag::err("Invalid folder name: {}", folder_name);
    return std::nullopt;
  }
  const fs::path target = fs::path(parent) / folder_name;
  std::error_code ec;
  // symlink_status looks at the link itself, so even a dangling link counts as taken.
  if (fs::exists(fs::symlink_status(target, ec))) {
    diag::err("Folder already exists: {}", target.string());
    return std::nullopt;
  }
  // Missing parents are created along with the target.
  fs::create_directories(target, ec);
  if (ec) {
    diag::err("Failed to create folder '{}': {}", target.string(), ec.message());
    return std::nullopt;
  }
  diag::out("Folder created successfully: {}", target.string());
  return target.string();
}

std::optional<std::string> rename_folder(const std::string& folder_path, const std::string& new_name) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder_path, ec))) {
    diag::err("Folder does not exist: {}", folder_path);
    return std::nullopt;
  }
  if (!db::is_plain_folder_name(new_name)) {
    diag::err("Invalid folder name: {}", new_name);
    return std::nullopt;
  }
  // A trailing separator leaves an empty file name: "/a/old/" becomes "/a/old", so the target is
  // "/a/new" and not "/a/old/new". The has_relative_path test ends the loop at a bare root, whose
  // parent is itself.
  fs::path old_path(folder_path);
  while (old_path.has_relative_path() && old_path.filename().empty()) old_path = old_path.parent_path();
  const fs::path target = old_path.has_filename() && old_path.has_parent_path()
                              ? old_path.parent_path() / new_name
                              : old_path / new_name;
  // Needed because a POSIX rename silently replaces an existing empty directory.
  if (fs::exists(fs::symlink_status(target, ec))) {
    diag::err("A file or folder with the name '{}' already exists at: {}", new_name, target.string());
    return std::nullopt;
  }
  fs::rename(old_path, target, ec);
  if (ec) {
    diag::err("Failed to rename folder '{}': {}", folder_path, ec.message());
    return std::nullopt;
  }
  diag::out("Folder renamed successfully: {}", target.string());
  // The rows follow the disk, so a failed rename leaves them untouched. They are matched with
  // old_path, already stripped of trailing separators, rather than with the caller's text.
  if (auto stored = db::rename_folder_rows(old_path.string(), target.string(), new_name); !stored) {
    diag::err("Error while renaming root folder in DB: {}", stored.error());
    return std::nullopt;
  }
  return target.string();
}

}  // namespace vyx::albums
