// Creating and renaming folders of the library on disk, keeping the folder and album rows in
// step. Neither answers an error: a refused or failed request is one line on standard error
// and no answer. New names must be one plain path component, so a name can never reach
// outside the parent folder.
#pragma once
#include <optional>
#include <string>

namespace vyx::albums {

// The new folder's path, or nothing when it existed, the name is refused or creation failed.
std::optional<std::string> create_folder(const std::string& parent, const std::string& folder_name);
// The new path, or nothing. The disk rename stays when the database step fails (reported).
std::optional<std::string> rename_folder(const std::string& folder_path, const std::string& new_name);

}  // namespace vyx::albums
