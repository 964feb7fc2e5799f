/*
 * Holds the parts of argument reading that depend on no parameter type: finding a payload member,
 * parsing channel text and converting string maps. The header's templates call the first two and
 * turn a null member into a missing-key error or an absent optional.
 */
#include "t_cmds/arg_reader.hpp"

#include <charconv>

namespace vyx::cmds {

Result<const json::Value*> payload_member(const Call& call, std::string_view key) {
  const framework::Payload& payload = call.payload();
  if (payload.is_bytes())
    return fail(text::invalid_args(key, call.command(), text::bytes_payload(call.command(), key)));
  const json::Value* object = payload.json();
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  if (it == object->end()) return nullptr;
  return &*it;
}

Result<std::uint32_t> parse_channel(const std::string& text) {
  std::string_view rest(text);
  if (!rest.starts_with(text::channel_prefix)) return fail(text::invalid_channel(text));
  rest.remove_prefix(text::channel_prefix.size());
  // Decimal digits only: from_chars would also stop early at the first non-digit.
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos)
    return fail(text::invalid_channel(text));
  std::uint32_t id = 0;
  // The digits are known to be good, so what can still fail is the range: "4294967295" is
  // accepted, "4294967296" is refused.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (ec != std::errc() || end != rest.data() + rest.size()) return fail(text::invalid_channel(text));
  return id;
}

}  // namespace vyx::cmds

namespace vyx::json {

Status Convert<cmds::StringMap>::read(const Node& n, cmds::StringMap& out) {
  if (n.kind != Node::Kind::Object) return invalid_type(n, "a map");
  // Entries already in the target must not mix with the new ones; if a later value is not a
  // string, the entries read before it remain.
  out.clear();
  for (const Member& m : n.members) {
    std::string value;
    VYX_TRY_STATUS(detail::read_string(m.value, value));
    out[m.key] = std::move(value);  // a repeated key keeps its last value
  }
  return {};
}

Ordered Convert<cmds::StringMap>::write(const cmds::StringMap& v) {
  Ordered out = Ordered::object();
  for (const auto& [k, s] : v) out[k] = s;
  return out;
}

}  // namespace vyx::json
