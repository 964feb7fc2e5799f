// Window grants for plug-in commands ("plugin:<module>|<command>"). One capability covers the
// program's five windows; a command runs only when it is granted, the calling window is covered
// and the call comes from the embedded front end. The program's own commands are not subject to
// grants (only to the origin check of the application).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::framework {

struct Grants {
  std::vector<std::string> windows;   // labels the capability covers
  std::vector<std::string> commands;  // entries "module|command" (duplicates allowed)

  bool covers_window(std::string_view label) const;
  bool grants(std::string_view module, std::string_view command) const;
};

// The resolved "default" capability of the program.
const Grants& default_grants();

// The refusal text of a command that is not allowed.
std::string not_allowed_message(std::string_view command_key);

// Splits "plugin:<module>|<command>"; false when the key is not a plug-in command.
bool split_plugin_command(std::string_view key, std::string_view& module, std::string_view& command);

// The access check: ok when the window is covered, the command granted and the origin the
// embedded front end's; otherwise "Command {} not allowed by ACL".
Status check_plugin_access(const Grants& grants, std::string_view command_key,
                           std::string_view window_label, bool own_origin);

}  // namespace vyx::framework
