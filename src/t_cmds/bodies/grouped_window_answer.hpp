// The answer of a grouped window (library, smart and collection views), written as JSON text
// straight from its rows. The record writer builds a tree of every row and its file before it
// writes the text, which cost more than the window's query; this writes the same bytes at once.
#pragma once
#include <string>

#include "core/error.hpp"
#include "t_cmds/call.hpp"
#include "t_sqlite/query/grouped_rows.hpp"

namespace vyx::cmds {

// json::write(window).dump(), byte for byte; throws the writer's error on text that is not UTF-8.
std::string grouped_window_text(const db::GroupedQueryResult& window);

// Answers the call with the window's text, or with the query's failure (or the writer's
// message) as an error, as a body returning the Result would.
Later answer_grouped_window(Call& call, const Result<db::GroupedQueryResult>& window);

}  // namespace vyx::cmds
