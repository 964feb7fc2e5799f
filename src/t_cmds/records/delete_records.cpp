/*
 * Converts the pair delete scope to and from JSON and compiles the codecs of the delete records.
 * Reading and writing share one table of names; two forms are accepted, but only the plain string
 * is written.
 */
#include "t_cmds/records/delete_records.hpp"

#include <array>
#include <utility>

namespace vyx::json {

namespace {

// A new scope value needs an entry here: without one it cannot be read and is written as null.
constexpr std::array scope_names{std::pair{cmds::RawPairDeleteScope::both, std::string_view("both")},
                                 std::pair{cmds::RawPairDeleteScope::raw, std::string_view("raw")},
                                 std::pair{cmds::RawPairDeleteScope::companion, std::string_view("companion")}};

Status scope_by_name(const Node& name_node, const std::string& name, cmds::RawPairDeleteScope& out) {
  for (const auto& [value, text] : scope_names) {
    if (name == text) {
      out = value;
      return {};
    }
  }
  std::vector<std::string_view> names;
  for (const auto& entry : scope_names) names.push_back(entry.second);
  return unknown_variant(name_node, names);
}

}  // namespace

Status Convert<cmds::RawPairDeleteScope>::read(const Node& n, cmds::RawPairDeleteScope& out) {
  if (n.kind == Node::Kind::String) return scope_by_name(n, n.string, out);
  if (n.kind == Node::Kind::Object) {
    if (n.members.size() != 1) return invalid_value(n, "map with a single key");
    const Member& m = n.members.front();
    // `scope_by_name` reports errors on a node, and a key is plain text, so a string node is made
    // for it. The name is checked before the value, so {"x": 1} fails as an unknown name.
    Node key;
    key.kind = Node::Kind::String;
    key.string = m.key;
    VYX_TRY_STATUS(scope_by_name(key, m.key, out));
    if (m.value.kind != Node::Kind::Null) return invalid_type(m.value, "unit variant");
    return {};
  }
  return invalid_type(n, "string or map");
}

Ordered Convert<cmds::RawPairDeleteScope>::write(const cmds::RawPairDeleteScope& v) {
  for (const auto& [value, text] : scope_names)
    if (value == v) return Ordered(std::string(text));
  return Ordered(nullptr);
}

}  // namespace vyx::json

// The JSON codecs of the records of delete_records.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::cmds::BatchDeleteFile>;
template struct vyx::json::Codec<vyx::cmds::FileDeleteSelection>;
template struct vyx::json::Codec<vyx::cmds::BatchDeleteResult>;
