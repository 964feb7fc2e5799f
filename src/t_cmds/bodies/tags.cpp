// The tag tree and the links between tags and files.
#include "t_cmds/bodies.hpp"
#include "t_sqlite/marks/tags.hpp"

namespace vyx::cmds {

// Passes each tag command to its db function within the call itself, without the blocking pool.
// Most failures go through wrap_error, which puts the cause into the command's own text at the
// braces; the cause alone is the exception noted below. Ids and lists are handed on unchecked, so
// what an unknown id does is settled in the db layer.
VYX_COMMAND_BODIES(tags) {
  bodies.on("get_all_tags", [](Call&, std::int64_t sort) {
    return wrap_error(db::load_all_tags(sort), "Error while getting all tags: {}");
  });
  bodies.on("get_tag_counts", [](Call&) -> Result<json::Value> {
    auto counts = db::load_tag_counts();
    if (!counts) return failf("Error while getting tag counts: {}", counts.error());
    // Made an object up front, so that no counts at all still answer an object. JSON keys are
    // strings: tag 7 with count 3 becomes "7": 3.
    json::Value out = json::Value::object();
    for (const auto& [id, n] : *counts) out[std::to_string(id)] = n;
    return out;
  });
  // Answers what load_tag_path yields, not a separately loaded bare name.
  bodies.on("get_tag_name", [](Call&, std::int64_t tag_id) {
    return wrap_error(db::load_tag_path(tag_id), "Error while getting tag name: {}");
  });
  bodies.on("create_tag", [](Call&, std::string name, std::optional<std::int64_t> parent_id) {
    return wrap_error(db::create_tag(name, parent_id), "Error while creating tag: {}");
  });
  // These two answer the cause alone.
  bodies.on("move_tag", [](Call&, std::int64_t tag_id, std::optional<std::int64_t> parent_id) {
    return db::move_tag(tag_id, parent_id);
  });
  bodies.on("get_tag_subtree_info", [](Call&, std::int64_t tag_id) { return db::load_tag_subtree_info(tag_id); });
  bodies.on("rename_tag", [](Call&, std::int64_t tag_id, std::string new_name) {
    return wrap_error(db::rename_tag(tag_id, new_name), "Error while renaming tag: {}");
  });
  bodies.on("delete_tag", [](Call&, std::int64_t tag_id) {
    return wrap_error(db::delete_tag(tag_id), "Error while deleting tag: {}");
  });
  bodies.on("get_tags_for_file", [](Call&, std::int64_t file_id) {
    return wrap_error(db::load_tags_for_file(file_id), "Error while getting tags for file: {}");
  });
  bodies.on("add_tag_to_file", [](Call&, std::int64_t file_id, std::int64_t tag_id) {
    return wrap_error(db::add_tag_to_file(file_id, tag_id), "Error while adding tag to file: {}");
  });
  bodies.on("remove_tag_from_file", [](Call&, std::int64_t file_id, std::int64_t tag_id) {
    return wrap_error(db::remove_tag_from_file(file_id, tag_id), "Error while removing tag from file: {}");
  });
  bodies.on("get_tag_selection_counts", [](Call&, std::vector<std::int64_t> file_ids) {
    return wrap_error(db::load_tag_selection_counts(file_ids), "Error while getting tag selection counts: {}");
  });
  // Both lists go down in one call with one outcome. An id present in add and in remove is not
  // sorted out here, so the db function decides which wins.
  bodies.on("apply_tags_to_files", [](Call&, std::vector<std::int64_t> file_ids, std::vector<std::int64_t> add,
                                      std::vector<std::int64_t> remove) {
    return wrap_error(db::apply_tags_to_files(file_ids, add, remove), "Error while applying tags to files: {}");
  });
}

}  // namespace vyx::cmds
