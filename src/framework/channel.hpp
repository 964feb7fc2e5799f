// Progress channels: the page passes "__CHANNEL__:<id>" as an argument value; the command sends
// messages on that id through its invocation's ChannelSender, and the page's callback gets them
// in order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vyx::framework {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The channel id of an argument value, or nullopt when it is not a channel reference.
std::optional<std::uint32_t> parse_channel_arg(const nlohmann::json& value);
std::string channel_arg(std::uint32_t id);

}  // namespace vyx::framework
