// The dispatcher's fixed texts. The interface and its tests match them byte for byte.
#pragma once
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vyx::cmds::text {

// Causes of a failed JSON argument, then the wrapper every cause is answered in.
inline std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}
inline std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}
inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// A managed state that the application never registered (a wiring fault, never seen in a
// complete build).
inline std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      key, command);
}

// A progress channel is sent as this prefix followed by the channel id in decimal.
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";
inline std::string invalid_channel(std::string_view received) {
  return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", received,
                     channel_prefix);
}

// A command whose area is not built yet.
inline std::string not_implemented(std::string_view command) {
  return fmt::format("Command {} is not implemented yet", command);
}

// What the host answers when no command has the name (the dispatcher hands the call back).
inline std::string not_found(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace vyx::cmds::text
