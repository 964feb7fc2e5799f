/*
 * Converts between a channel id and its text form, accepting only the prefix followed by a whole
 * decimal number.
 */
#include "framework/channel.hpp"

#include <charconv>

namespace vyx::framework {

std::optional<std::uint32_t> parse_channel_arg(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (!std::string_view(text).starts_with(kChannelPrefix)) return std::nullopt;
  const char* first = text.data() + kChannelPrefix.size();
  const char* last = text.data() + text.size();
  if (first == last) return std::nullopt;
  std::uint32_t id = 0;
  auto [ptr, ec] = std::from_chars(first, last, id);
  // "__CHANNEL__:7" gives 7; "__CHANNEL__:7x" stops before the end, and 4294967296 exceeds 32
  // bits, so both give nullopt.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return id;
}

std::string channel_arg(std::uint32_t id) { return std::string(kChannelPrefix) + std::to_string(id); }

}  // namespace vyx::framework
