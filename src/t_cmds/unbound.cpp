/*
 * Answers a command that has no body: its parameters are checked in table order, the first failure
 * becomes the answer, and when all pass the answer is the not-implemented error. States are looked
 * up in the call's registry, channels are read from the call, and other values go from the payload
 * through check_value, which picks a checker by type name. Both lookup tables are built on first
 * use and not changed afterwards, so concurrent calls can read them without a lock.
 */
#include "t_cmds/unbound.hpp"

#include <functional>
#include <map>

#include "t_cmds/arg_reader.hpp"
#include "t_cmds/records/all_records.hpp"
#include "t_cmds/states/all_states.hpp"

namespace vyx::cmds {

namespace {

using Checker = std::function<Status(const json::Value&)>;
using StateCheck = std::function<bool(framework::StateRegistry&)>;

// Parses the value as T and drops the parsed result; only the reader's error is passed on.
template <class T>
Checker checker_of() {
  return [](const json::Value& v) -> Status {
    VYX_TRY_STATUS(json::read<T>(v));
    return {};
  };
}

const std::map<std::string, Checker, std::less<>>& checkers() {
  static const auto table = [] {
    std::map<std::string, Checker, std::less<>> m;
    m["string"] = checker_of<std::string>();
    m["bool"] = checker_of<bool>();
    m["i32"] = checker_of<std::int32_t>();
    m["i64"] = checker_of<std::int64_t>();
    m["u8"] = checker_of<std::uint8_t>();
    m["u32"] = checker_of<std::uint32_t>();
    m["u64"] = checker_of<std::uint64_t>();
    m["f32"] = checker_of<float>();
    m["f64"] = checker_of<double>();
    m["{string}"] = checker_of<StringMap>();
    for_each_argument_record([&]<class R>() { m[std::string(json::Record<R>::name)] = checker_of<R>(); });
    return m;
  }();
  return table;
}

const std::map<std::string, StateCheck, std::less<>>& state_checks() {
  static const auto table = [] {
    std::map<std::string, StateCheck, std::less<>> m;
    for_each_state_type([&]<class S>() {
      // The state type is fixed inside the lambda, so a type name known only at run time can still
      // lead to a typed try_get.
      m[std::string(S::type_name)] = [](framework::StateRegistry& r) { return r.try_get<S>() != nullptr; };
    });
    return m;
  }();
  return table;
}

Status read_unbound(const Call& call, const ParamSpec& param) {
  std::string_view type = param.type;
  if (param.is_state()) {
    // The one-character state mark is cut off before the lookup. A state name that is not in the
    // table passes unchecked.
    auto it = state_checks().find(type.substr(1));
    if (it != state_checks().end() && !it->second(call.states()))
      return fail(text::state_not_managed(param.key, call.command()));
    return {};
  }
  if (type == "channel") {
    VYX_TRY_STATUS(read_channel(call, param.key));
    return {};
  }
  // A null pointer means the key is missing, which differs from a JSON null: an optional parameter
  // accepts both, while a required one passes the JSON null on to the type check.
  VYX_TRY(const json::Value* member, payload_member(call, param.key));
  if (param.is_optional()) {
    if (!member || member->is_null()) return {};
    // The optional mark at the end must go, or the lookup in the checker table would miss and
    // accept the value unchecked.
    type.remove_suffix(1);
  } else if (!member) {
    return fail(text::invalid_args(param.key, call.command(), text::missing_key(call.command(), param.key)));
  }
  auto checked = check_value(type, *member);
  if (!checked) return fail(text::invalid_args(param.key, call.command(), checked.error()));
  return {};
}

}  // namespace

Status check_value(std::string_view type, const json::Value& value) {
  // Brackets are peeled one level per call: "[[i64]]" checks its elements as "[i64]" and theirs as
  // "i64". The first bad element ends the check, and an empty array passes.
  if (type.starts_with('[') && type.ends_with(']')) {
    if (!value.is_array()) {
      VYX_TRY_STATUS(json::read<std::vector<json::Value>>(value));  // the reader's own message
    }
    std::string_view element = type.substr(1, type.size() - 2);
    for (const json::Value& item : value) VYX_TRY_STATUS(check_value(element, item));
    return {};
  }
  auto it = checkers().find(type);
  if (it == checkers().end()) return {};  // "json", or a record read by its own area
  return it->second(value);
}

void run_unbound(Call& call, const CommandSpec& spec) {
  for (const ParamSpec& param : spec.params) {
    auto read = read_unbound(call, param);
    if (!read) {
      call.reply().error_message(read.error());
      return;
    }
  }
  call.reply().error_message(text::not_implemented(spec.name));
}

}  // namespace vyx::cmds
