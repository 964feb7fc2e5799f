/*
 * Converts a library's browsing state to and from JSON. Most records are handled by the generic
 * codecs instantiated at the end, driven by the field tables in the header. Three types need their
 * own conversion: the smart album, whose default depends on where it is read, the free-keyed
 * subject counts, and the search-history entry, which is either a string or an object. The generic
 * reader and writer reach these through their `Convert` specializations.
 */
#include "t_config/library_state.hpp"

namespace vyx::config {

Result<LibraryState> read_library_state(const json::Value& v) { return json::read<LibraryState>(v); }

json::Ordered write_library_state(const LibraryState& s) { return json::write(s); }

}  // namespace vyx::config

namespace vyx::json {

namespace {

// The fields of SmartAlbumState, read on their own (see Convert<SmartAlbumState>).
struct SmartAlbumFields {
  // Applies when the object is present but has no "type"; a missing object keeps the empty string
  // that `LibraryState` gives it.
  std::string type = "system";
  std::optional<Value> id;
};

}  // namespace

template <>
struct Record<SmartAlbumFields> {
  using T = SmartAlbumFields;
  static constexpr std::string_view name = "SmartAlbumState";
  static constexpr auto fields = std::make_tuple(defaulted("type", &T::type), optional("id", &T::id));
};

// Reads through a separate struct because `out` may already hold the enclosing record's empty
// `type`, which would otherwise survive as the default. `out` is assigned only after the whole
// object has been read.
Status Convert<config::SmartAlbumState>::read(const Node& n, config::SmartAlbumState& out) {
  VYX_TRY(SmartAlbumFields fields, read_node<SmartAlbumFields>(n));
  out.type = std::move(fields.type);
  out.id = std::move(fields.id);
  return {};
}

Ordered Convert<config::SmartAlbumState>::write(const config::SmartAlbumState& v) {
  return json::write(SmartAlbumFields{.type = v.type, .id = v.id});
}

Status Convert<config::SubjectCounts>::read(const Node& n, config::SubjectCounts& out) {
  if (n.kind != Node::Kind::Object) return invalid_type(n, "a map");
  // Drops whatever the target held, so the result contains only keys from this object. If a later
  // count fails to read, the entries stored before it remain in `out`.
  out.clear();
  for (const Member& m : n.members) {
    VYX_TRY(std::int64_t count, read_node<std::int64_t>(m.value));
    // Overwrites instead of inserting, so the members "a": 1 and "a": 2 leave a count of 2.
    out.insert_or_assign(m.key, count);
  }
  return {};
}

Ordered Convert<config::SubjectCounts>::write(const config::SubjectCounts& v) {
  Ordered out = Ordered::object();
  // The map is walked in ascending key order, so the output does not depend on the order in which
  // the keys were read.
  for (const auto& [key, count] : v) out[key] = count;
  return out;
}

Status Convert<config::SearchHistoryEntry>::read(const Node& n, config::SearchHistoryEntry& out) {
  if (n.kind == Node::Kind::String) {
    out.entry = n.string;
    return {};
  }
  auto item = read_node<config::SearchHistoryItem>(n);
  // The item reader's own error is replaced by one message for the whole entry, placed at the end
  // of the node, since neither form matched.
  if (!item) return fail(at("data did not match any variant of untagged enum SearchHistoryEntry", n.end));
  out.entry = std::move(*item);
  return {};
}

Ordered Convert<config::SearchHistoryEntry>::write(const config::SearchHistoryEntry& v) {
  if (const auto* text = std::get_if<std::string>(&v.entry)) return Ordered(*text);
  return json::write(std::get<config::SearchHistoryItem>(v.entry));
}

}  // namespace vyx::json

// The JSON codecs of the records of library_state.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::config::LibraryPanelState>;
// `SmartAlbumState`, `SubjectCounts` and `SearchHistoryEntry` are absent from this list because
// they have hand-written conversions and no field table.
template struct vyx::json::Codec<vyx::config::AlbumState>;
template struct vyx::json::Codec<vyx::config::RatingState>;
template struct vyx::json::Codec<vyx::config::CullingState>;
template struct vyx::json::Codec<vyx::config::TagState>;
template struct vyx::json::Codec<vyx::config::CalendarState>;
template struct vyx::json::Codec<vyx::config::CameraState>;
template struct vyx::json::Codec<vyx::config::LocationState>;
template struct vyx::json::Codec<vyx::config::PersonState>;
template struct vyx::json::Codec<vyx::config::CollectionState>;
template struct vyx::json::Codec<vyx::config::SearchHistoryItem>;
template struct vyx::json::Codec<vyx::config::SearchState>;
template struct vyx::json::Codec<vyx::config::DestFolderState>;
template struct vyx::json::Codec<vyx::config::IndexState>;
template struct vyx::json::Codec<vyx::config::LibraryState>;
