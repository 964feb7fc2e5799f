#include "t_cmds/bodies/grouped_window_answer.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace vyx::cmds {
namespace {

using json::detail::append_integer;
using json::detail::append_string;

// `token` (a comma and a key) and the value, as the record writer puts them.
template <class V>
void append_field(std::string& out, std::string_view token, const V& value) {
  out += token;
  json::detail::append_any(out, value);
}

// A row in its header or item form, keys in the order of the row's own JSON form.
void append_grouped_row(std::string& out, const db::GroupedQueryRow& row) {
  if (row.is_header()) {
    out += R"({"type":"group","rowId":)";
    append_string(out, row.row_id());
    append_field(out, R"(,"groupId":)", row.group_id);
    append_field(out, R"(,"label":)", row.label);
    append_field(out, R"(,"count":)", row.count);
    append_field(out, R"(,"size":)", row.size);
  } else {
    out += R"({"type":"item","rowId":"item-row-)";
    append_integer(out, row.file->id.value_or(0));
    out += '"';
    append_field(out, R"(,"groupId":)", row.group_id);
    append_field(out, R"(,"fileIndex":)", row.file_index);
    append_field(out, R"(,"file":)", *row.file);
  }
  out += '}';
}

// The group table is the same for every window of a view the user scrolls through, and in a
// large library it is most of the answer (a million files over sixteen years: 5,000 days, some
// 450 KB of text, written in more time than the window's rows). The text of the last table
// written is kept and reused while the next table comes from the same cached summaries, or is
// equal to it field for field.
class GroupTableText {
 public:
  void append(std::string& out, const std::vector<db::GroupedQueryGroup>& groups,
              const std::shared_ptr<const void>& source) {
    {
      std::lock_guard lock(mutex_);
      // The weak reference keeps the summaries' control block, so no later source can take its
      // place, without keeping the summaries themselves.
      const bool same_source = source && !source_.owner_before(source) && !source.owner_before(source_);
      if (written_ && (same_source || groups == groups_)) {
        out += text_;
        return;
      }
    }
    std::string text;
    json::detail::append_any(text, groups);  // throws on text that is not UTF-8: nothing is kept
    out += text;
    std::lock_guard lock(mutex_);
    groups_ = groups;
    source_ = source;
    text_ = std::move(text);
    written_ = true;
  }

 private:
  std::mutex mutex_;
  bool written_ = false;
  std::vector<db::GroupedQueryGroup> groups_;
  std::weak_ptr<const void> source_;
  std::string text_;
};

GroupTableText& group_table_text() {
  static auto* kept = new GroupTableText();  // answers may still be written while statics go
  return *kept;
}

}  // namespace

std::string grouped_window_text(const db::GroupedQueryResult& window) {
  // Windows are of much the same size while the user scrolls: starting from the last one's
  // size spares the copies of a growing string (at most 8 MB, as for other answers).
  static std::atomic<std::size_t> last_size{0};
  constexpr std::size_t kMostReserved = std::size_t{8} << 20;
  std::string out;
  out.reserve(std::min(last_size.load(std::memory_order_relaxed), kMostReserved));
  out += R"({"rows":[)";
  for (std::size_t i = 0; i < window.rows.size(); ++i) {
    if (i > 0) out += ',';
    append_grouped_row(out, window.rows[i]);
  }
  out += ']';
  out += R"(,"groups":)";
  group_table_text().append(out, window.groups, window.groups_source);
  append_field(out, R"(,"totalItemCount":)", window.total_item_count);
  append_field(out, R"(,"totalRowCount":)", window.total_row_count);
  append_field(out, R"(,"totalSize":)", window.total_size);
  out += '}';
  last_size.store(out.size() + out.size() / 8, std::memory_order_relaxed);
  return out;
}

Later answer_grouped_window(Call& call, const Result<db::GroupedQueryResult>& window) {
  framework::Reply& reply = call.reply();
  if (!window) {
    reply.error_message(window.error());
    return {};
  }
  try {
    reply.ok_text(grouped_window_text(*window));
  } catch (const std::exception& e) {
    reply.error_message(e.what());
  }
  return {};
}

}  // namespace vyx::cmds
