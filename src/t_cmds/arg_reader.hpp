// Reading one parameter of a call, by the rules every command shares:
// - a managed state comes from the application's registry by type;
// - a JSON argument is the payload member with exactly that key, converted by the JSON reader;
//   every failure is answered as "invalid args `{key}` for command `{command}`: {cause}";
// - an optional argument may be missing or null (both read as absent);
// - a progress channel is a JSON string "__CHANNEL__:<decimal u32>".
// Members of the payload that no parameter reads are ignored.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "t_cmds/arg_types.hpp"
#include "t_cmds/call.hpp"
#include "t_cmds/messages.hpp"

namespace vyx::cmds {

// The payload member of that key: null when it is missing (or the payload is not an object);
// fails (with the wrapped bytes-payload cause) on a raw-bytes payload.
Result<const json::Value*> payload_member(const Call& call, std::string_view key);

// The channel id of a channel argument's text.
Result<std::uint32_t> parse_channel(const std::string& text);

// Reads a managed state parameter.
template <class T>
Result<State<T>> read_state(const Call& call, std::string_view key) {
  auto state = call.state<T>();
  if (!state) return fail(text::state_not_managed(key, call.command()));
  return State<T>(std::move(state));
}

// Reads a required JSON argument.
// One member as its parameter type. Bytes (`[u8]`) come as a list of numbers or as Base64
// text: a dropped file of 200 MiB is some 700 million characters as a list, more than the
// webview's script engine holds as one string, and about 280 million as Base64.
template <class T>
Result<T> read_member(const Call& call, std::string_view key, const json::Value& member) {
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    if (member.is_string()) {
      auto raw = base64_decode(member.get_ref<const std::string&>());
      if (!raw) return fail(text::invalid_args(key, call.command(), raw.error()));
      return std::vector<std::uint8_t>(raw->begin(), raw->end());
    }
  }
  auto value = json::read<T>(member);
  if (!value) return fail(text::invalid_args(key, call.command(), value.error()));
  return value;
}

template <class T>
Result<T> read_required(const Call& call, std::string_view key) {
  VYX_TRY(const json::Value* member, payload_member(call, key));
  if (!member)
    return fail(text::invalid_args(key, call.command(), text::missing_key(call.command(), key)));
  return read_member<T>(call, key, *member);
}

// Reads an optional JSON argument: missing and null are absent.
template <class T>
Result<std::optional<T>> read_optional(const Call& call, std::string_view key) {
  VYX_TRY(const json::Value* member, payload_member(call, key));
  if (!member || member->is_null()) return std::optional<T>();
  VYX_TRY(T value, read_member<T>(call, key, *member));
  return std::optional<T>(std::move(value));
}

// Reads a progress channel argument.
inline Result<Channel> read_channel(const Call& call, std::string_view key) {
  VYX_TRY(std::string text, read_required<std::string>(call, key));
  VYX_TRY(std::uint32_t id, parse_channel(text));
  return Channel(id, call.channel_sender(), call.channel_text_sender());
}

// Reads a parameter of any body parameter type.
template <class P>
Result<P> read_param(const Call& call, std::string_view key) {
  if constexpr (detail::is_state<P>::value) {
    return read_state<typename detail::is_state<P>::type>(call, key);
  } else if constexpr (std::is_same_v<P, Channel>) {
    return read_channel(call, key);
  } else if constexpr (json::detail::is_optional<P>::value) {
    return read_optional<typename P::value_type>(call, key);
  } else {
    return read_required<P>(call, key);
  }
}

}  // namespace vyx::cmds
