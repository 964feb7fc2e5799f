// The JSON forms of the folder synchronisation records.
#pragma once
#include "core/json.hpp"
#include "t_cmds/indexing/folder_sync_result.hpp"

// The camelCase keys are tied to the struct's members here, so renaming a member in C++ leaves the
// JSON unchanged.
template <>
struct vyx::json::Record<vyx::indexing::FolderPathMigration> {
  using T = vyx::indexing::FolderPathMigration;
  static constexpr std::string_view name = "FolderPathMigration";
  static constexpr auto fields = std::make_tuple(required("albumId", &T::album_id), required("oldPath", &T::old_path),
                                                 required("newPath", &T::new_path));
};
// Keeps each including unit from instantiating the codec itself. The one definition is in
// folder_sync_result_json.cpp and must name the same type, or linking fails.
extern template struct vyx::json::Codec<vyx::indexing::FolderPathMigration>;

// Written only: the key `refresh_error` is left out when there is none.
template <>
struct vyx::json::Convert<vyx::indexing::FolderMtimeSyncResult> {
  using T = vyx::indexing::FolderMtimeSyncResult;
  // Fails outright, so that a caller who tries to parse a result gets an error and not a record of
  // zero counts.
  static Status read(const Node&, T&) { return fail("folder sync results are only written"); }
  static Ordered write(const T& r) {
    Ordered out = Ordered::object();
    out["dirty_folder_count"] = r.dirty_folder_count;
    out["new_folder_count"] = r.new_folder_count;
    out["new_file_count"] = r.new_file_count;
    out["updated_file_count"] = r.updated_file_count;
    out["deleted_file_count"] = r.deleted_file_count;
    out["rename_count"] = r.rename_count;
    out["deleted_folder_count"] = r.deleted_folder_count;
    // The list elements use the record above, so camelCase objects sit inside this snake_case one.
    out["folder_path_migrations"] = json::write(r.folder_path_migrations);
    if (r.refresh_error) out["refresh_error"] = *r.refresh_error;
    return out;
  }
};
