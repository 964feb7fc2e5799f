// What a similar-image scan compares: the image files of a scope (a query's files, a
// collection's files under a query, or listed files), without the companions their owners stand
// for and without the members of real duplicate groups, and their stored embeddings. Only
// embeddings of the most common length take part, since vectors of two models cannot be compared.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::similar {

inline constexpr std::string_view kQueryRequired = "Query required";
// Ids per statement when embeddings are read by id: below SQLite's parameter limit.
inline constexpr std::size_t kIdChunk = 900;

struct ScopeRequest {
  std::optional<db::QueryParams> params;
  std::optional<std::int64_t> collection_id;
  std::optional<std::vector<std::int64_t>> file_ids;
  bool group_raw_pairs = false;
};

// The scope's records in their order, with every Live Photo video whose still is in the scope
// dropped, and with `group_raw_pairs` every JPEG half whose RAW file is. Refused with
// "File ID scope cannot be combined with query or collection scope.", "Query required" or
// "Collection dedup query parameters are required". Reads the current library.
Result<std::vector<db::AFile>> resolve_similar_scope(const ScopeRequest& request);

// The files of duplicate groups with more than one member.
Result<std::unordered_set<std::int64_t>> exact_duplicate_file_ids(const sqlite::Connection& c);

// File id -> taken date (0 when missing) of the images and RAW images among `files`.
std::map<std::int64_t, std::int64_t> similar_eligible_ids(std::span<const db::AFile> files);

// The eligible ids of a scope: resolved, duplicate-group members left out, images only.
Result<std::map<std::int64_t, std::int64_t>> eligible_scope_ids(const sqlite::Connection& c,
                                                                const ScopeRequest& request);

// One image of a scan; records are numbered in the order they were loaded.
struct ScanRecord {
  std::int64_t file_id = 0;
  std::int64_t taken_date = 0;
  std::vector<float> embedding;
};

// The stored embeddings of `ids`, read in chunks of kIdChunk; files without one (or with a
// blob shorter than one value) are left out.
Result<std::vector<ScanRecord>> load_scan_records(const sqlite::Connection& c,
                                                  const std::map<std::int64_t, std::int64_t>& ids);

// Keeps, in their order, the records whose embedding length is the most common one.
void keep_most_common_length(std::vector<ScanRecord>& records);

// How many of `ids` have an embedding of the most common byte length (whole values only).
Result<std::uint64_t> count_common_length_embeddings(const sqlite::Connection& c,
                                                     const std::map<std::int64_t, std::int64_t>& ids);

}  // namespace vyx::similar
