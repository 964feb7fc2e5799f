// The collection commands: the tray's list and counts, creating, renaming, deleting and
// reordering collections, and their members. The collection functions carry the commands' own
// failure texts; these bodies read the arguments and hand them on.
#include "t_sqlite/collections/collections.hpp"

#include "t_cmds/bodies.hpp"
#include "t_cmds/records/collection_order.hpp"

namespace vyx::cmds {
namespace {

// Collection id (as a decimal string) to its number of visible files.
Result<json::Value> counts_json(Result<std::map<std::int64_t, std::int64_t>> counts) {
  if (!counts) return std::unexpected(std::move(counts).error());
  json::Value out = json::Value::object();
  for (const auto& [id, n] : *counts) out[std::to_string(id)] = n;
  return out;
}

}  // namespace

VYX_COMMAND_BODIES(collections) {
  using std::int64_t;
  using Ids = std::vector<int64_t>;

  bodies.on("list_collections", [](Call&) { return db::list_collections(); });
  bodies.on("get_collection_counts", [](Call&) { return counts_json(db::collection_counts()); });
  bodies.on("create_collection", [](Call&, std::string name) { return db::create_collection(name); });
  bodies.on("rename_collection", [](Call&, int64_t id, std::string name) { return db::rename_collection(id, name); });
  bodies.on("delete_collection", [](Call&, int64_t id) { return db::delete_collection(id); });
  bodies.on("reorder_collections", [](Call&, std::vector<ACollectionOrder> items) {
    std::vector<db::CollectionPosition> positions;
    positions.reserve(items.size());
    for (const ACollectionOrder& item : items) positions.push_back({item.id, item.sort_order});
    return db::reorder_collections(positions);
  });
  bodies.on("add_files_to_collection",
            [](Call&, int64_t collection_id, Ids ids) { return db::add_files_to_collection(collection_id, ids); });
  bodies.on("remove_files_from_collection",
            [](Call&, int64_t collection_id, Ids ids) { return db::remove_files_from_collection(collection_id, ids); });
  bodies.on("get_collection_selection_counts", [](Call&, Ids ids) { return db::collection_selection_counts(ids); });
  bodies.on("clear_collection", [](Call&, int64_t collection_id) { return db::clear_collection(collection_id); });
  bodies.on("get_collection_file_ids",
            [](Call&, int64_t collection_id) { return db::collection_file_ids(collection_id); });
  bodies.on("get_file_collections", [](Call&, int64_t file_id) { return db::file_collections(file_id); });
}

}  // namespace vyx::cmds
