// The library query commands: pages, ids, counts, positions, time lines and grouped windows of
// a plain or smart view, and the visible counters of a library. The query functions carry the
// commands' own failure texts; these bodies only read the arguments and hand them on.
#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/grouped_window_answer.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/library_queries.hpp"

namespace vyx::cmds {
namespace {

// The counters of the current library, or of a registered one. The id comes from the
// interface and becomes a file name: an id that is not in the registry never reaches a path.
Result<db::LibraryVisibleCounts> visible_counts_blocking(const std::optional<std::string>& id) {
  if (id) {
    auto cfg = config::read_app_config();
    if (!cfg) return failf("Error while getting library visible counts: {}", cfg.error());
    if (!cfg->find_library(*id))
      return failf("Error while getting library visible counts: {}", config::kLibraryNotFound);
  }
  return db::get_library_visible_counts(id);
}

}  // namespace

VYX_COMMAND_BODIES(queries) {
  using db::QueryParams;
  using db::SmartQueryParams;
  using std::int64_t;

  bodies.on("get_query_count_and_sum",
            [](Call&, QueryParams p) { return db::get_query_count_and_sum(p); });
  // The grid asks for the count of its view again and again; a warm one is answered where the
  // call arrives.
  bodies.on_ready("get_query_count_and_sum",
                  [](Call&, QueryParams p) { return db::cached_query_count_and_sum_now(p); });
  bodies.on("get_query_time_line", [](Call&, QueryParams p) { return db::get_query_time_line(p); });
  bodies.on("get_query_files", [](Call&, QueryParams p, int64_t offset, int64_t limit) {
    return db::get_query_files(p, offset, limit);
  });
  bodies.on("get_grouped_query_rows", [](Call& call, QueryParams p, int64_t offset, int64_t limit) {
    return answer_grouped_window(call, db::get_grouped_query_rows(p, offset, limit));
  });
  bodies.on("get_group_file_ids",
            [](Call&, QueryParams p, std::string group_id) { return db::get_group_file_ids(p, group_id); });
  bodies.on("get_grouped_file_position",
            [](Call&, QueryParams p, int64_t file_id) { return db::get_grouped_file_position(p, file_id); });
  bodies.on("get_query_file_ids", [](Call&, QueryParams p) { return db::get_query_file_ids(p); });
  bodies.on("get_library_visible_counts", [](Call& call, std::optional<std::string> id) {
    return call.blocking([id = std::move(id)] { return visible_counts_blocking(id); },
                         "Failed to join library count task: {}");
  });
  bodies.on("get_query_file_position",
            [](Call&, QueryParams p, int64_t file_id) { return db::get_query_file_position(p, file_id); });

  bodies.on("get_smart_query_count_and_sum",
            [](Call&, SmartQueryParams p) { return db::get_smart_query_count_and_sum(p); });
  bodies.on("get_smart_query_time_line", [](Call&, SmartQueryParams p) { return db::get_smart_query_time_line(p); });
  bodies.on("get_smart_query_files", [](Call&, SmartQueryParams p, int64_t offset, int64_t limit) {
    return db::get_smart_query_files(p, offset, limit);
  });
  bodies.on("get_smart_grouped_query_rows", [](Call& call, SmartQueryParams p, int64_t offset, int64_t limit) {
    return answer_grouped_window(call, db::get_smart_grouped_query_rows(p, offset, limit));
  });
  bodies.on("get_smart_group_file_ids", [](Call&, SmartQueryParams p, std::string group_id) {
    return db::get_smart_group_file_ids(p, group_id);
  });
  bodies.on("get_smart_query_file_ids", [](Call&, SmartQueryParams p) { return db::get_smart_query_file_ids(p); });
  bodies.on("get_smart_query_file_position", [](Call&, SmartQueryParams p, int64_t file_id) {
    return db::get_smart_query_file_position(p, file_id);
  });
}

}  // namespace vyx::cmds
