// The collection query commands: count and size, pages, grouped windows and ids of a collection
// viewed through a `QueryParams`. The query functions carry the commands' own failure texts.
#include "t_sqlite/collections/collection_queries.hpp"

#include "t_cmds/bodies.hpp"
#include "t_cmds/bodies/grouped_window_answer.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(collection_queries) {
  using db::QueryParams;
  using std::int64_t;

  bodies.on("get_collection_count_and_sum", [](Call&, int64_t collection_id, QueryParams p) {
    return db::get_collection_count_and_sum(collection_id, p);
  });
  bodies.on("get_collection_files", [](Call&, int64_t collection_id, QueryParams p, int64_t offset, int64_t limit) {
    return db::get_collection_files(collection_id, p, offset, limit);
  });
  bodies.on("get_collection_grouped_query_rows",
            [](Call& call, int64_t collection_id, QueryParams p, int64_t offset, int64_t limit) {
              return answer_grouped_window(call,
                                           db::get_collection_grouped_query_rows(collection_id, p, offset, limit));
            });
  bodies.on("get_collection_group_file_ids", [](Call&, int64_t collection_id, QueryParams p, std::string group_id) {
    return db::get_collection_group_file_ids(collection_id, p, group_id);
  });
  bodies.on("get_collection_query_file_ids", [](Call&, int64_t collection_id, QueryParams p) {
    return db::get_collection_query_file_ids(collection_id, p);
  });
}

}  // namespace vyx::cmds
