// Which files a scan compares. A scope is a library query's files, a collection's files under a
// query, or listed files, read in pages of 2000; a scoped duplicate scan adds the companions of
// its pair members. Only files whose byte size another candidate shares can be duplicates.
// The similar-image scan reads its scopes through the same readers.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::dedup {

inline constexpr std::int64_t kScopePageSize = 2000;
inline constexpr std::string_view kCollectionParamsRequired = "Collection dedup query parameters are required";

// Every file of the query, page after page until a page holds fewer than 2000 records.
Result<std::vector<db::AFile>> scope_files_from_query(const db::QueryParams& params);
// The same for a collection's files; without parameters "Collection dedup query parameters are
// required".
Result<std::vector<db::AFile>> scope_files_from_collection(std::int64_t collection_id,
                                                           const std::optional<db::QueryParams>& params);

// The records, in their order, whose size is positive and shared by another record of the list.
std::vector<db::AFile> retain_shared_sizes(std::vector<db::AFile> files);

// The companion id of the next pair member from `pos` on (a Live Photo still, and with
// `raw_pairs` the RAW file of a RAW+JPEG pair, that names its partner); `pos` moves past it.
// None when no record is left.
std::optional<std::int64_t> next_pair_companion_id(std::span<const db::AFile> files, std::size_t& pos, bool raw_pairs);

// The scope with the companions it lacks appended (loaded by id, each once), then
// retain_shared_sizes.
Result<std::vector<db::AFile>> scoped_candidates(std::vector<db::AFile> scope, bool raw_pairs);

}  // namespace vyx::dedup
