// Deleting the surplus copies of duplicate groups, or chosen members of a similar-image group,
// in two calls. A preview makes the plan from the request and answers its size and a token (the
// BLAKE3 digest of what it would delete); the confirmation makes the plan afresh and deletes only
// when its token is still the one the user saw. A plan always leaves each group its kept file,
// never takes a Live Photo video or a protected RAW pair half on its own, and carries each
// planned file's companion with it.
//
// The groups are a snapshot of the last scan, so a plan looks at the disk too: a group whose
// kept file is gone, or is no longer the file the scan hashed, plans nothing, and a copy plans
// only while it is still the file the scan hashed with the kept file's content. At confirmation
// the planned copies and their kept files are read again; a digest that differs is stored and the
// confirmation is refused, so no group ever loses its last file with the group's content.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_cmds/fileops/delete_files.hpp"
#include "t_dedup/pair_rule.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::dedup {

inline constexpr std::string_view kPlanChanged = "dedup_plan_changed: Open the confirmation again.";
inline constexpr std::string_view kInvalidSimilarRequest = "Invalid similar dedup delete request";
inline constexpr std::string_view kMissingSimilarFileIds = "Missing similar dedup file IDs";
inline constexpr std::string_view kDeleteJoinFailed = "Failed to run dedup delete: {}";

struct DedupDeleteRequest {
  std::optional<std::vector<std::int64_t>> group_ids;
  std::optional<std::vector<std::int64_t>> file_ids;
  std::optional<std::int64_t> similar_group_id;
  bool delete_all = false;
  bool permanently = false;
  bool group_raw_pairs = false;
  bool preview = false;
  std::optional<std::string> plan_token;
};

struct DedupDeletePreview {
  std::string token;  // 64 lower-case hexadecimal digits
  std::uint64_t itemCount = 0;
  std::uint64_t rawCompanionCount = 0;
  std::uint64_t fileCount = 0;                 // items and companions
  std::vector<std::int64_t> previewFileIds;    // the five smallest planned ids
  std::int64_t bytes = 0;                      // saturating
};

struct DedupDeleteResult {
  std::vector<std::int64_t> deletedFileIds;
  std::vector<std::string> affectedFolderPaths;
  std::uint64_t deletedCount = 0;
  std::uint64_t failedCount = 0;
  std::vector<std::string> errors;
  std::vector<std::int64_t> trashFailedFileIds;
  std::optional<DedupDeletePreview> preview;
};

// A file the confirmation reads again: the content the plan relies on.
struct ContentCheck {
  std::int64_t file_id = 0;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string hash;
};

struct DeletePlan {
  std::vector<PlanEntry> items;  // by id
  fileops::CompanionMap companions;
  DedupDeletePreview preview;
  std::uint64_t unplanned = 0;        // asked for, not planned
  std::vector<ContentCheck> checks;   // each file once
};

// The request's own faults, found before anything is read.
Status check_dedup_delete_request(const DedupDeleteRequest& request);

// The plan on `c`, whose transaction gives it one view of the library.
Result<DeletePlan> plan_dedup_delete(const sqlite::Connection& c, const DedupDeleteRequest& request);

// The files whose content is no longer what the plan relies on; their hash rows are corrected
// (dropped when the file cannot be read).
Result<std::vector<std::int64_t>> recheck_plan_content(sqlite::Connection& c, const std::vector<ContentCheck>& checks);

// The whole request. The caller holds the library lock shared, so that no switch comes between
// the plan and the deletion; `run.permanently` is the request's.
Result<DedupDeleteResult> dedup_delete_blocking(const fileops::DeleteRun& run, const DedupDeleteRequest& request);

}  // namespace vyx::dedup

namespace vyx::json {

template <>
struct Record<dedup::DedupDeleteRequest> {
  using T = dedup::DedupDeleteRequest;
  static constexpr std::string_view name = "DedupDeleteRequest";
  static constexpr auto fields = std::make_tuple(
      optional("groupIds", &T::group_ids), optional("fileIds", &T::file_ids),
      optional("similarGroupId", &T::similar_group_id), required("deleteAll", &T::delete_all),
      required("permanently", &T::permanently), defaulted("groupRawPairs", &T::group_raw_pairs),
      defaulted("preview", &T::preview), optional("planToken", &T::plan_token));
};
extern template struct Codec<dedup::DedupDeleteRequest>;

template <>
struct Record<dedup::DedupDeletePreview> {
  using T = dedup::DedupDeletePreview;
  static constexpr std::string_view name = "DedupDeletePreview";
  static constexpr auto fields = std::make_tuple(
      required("token", &T::token), required("itemCount", &T::itemCount),
      required("rawCompanionCount", &T::rawCompanionCount), required("fileCount", &T::fileCount),
      required("previewFileIds", &T::previewFileIds), required("bytes", &T::bytes));
};
extern template struct Codec<dedup::DedupDeletePreview>;

template <>
struct Record<dedup::DedupDeleteResult> {
  using T = dedup::DedupDeleteResult;
  static constexpr std::string_view name = "DedupDeleteResult";
  static constexpr auto fields = std::make_tuple(
      required("deletedFileIds", &T::deletedFileIds), required("affectedFolderPaths", &T::affectedFolderPaths),
      required("deletedCount", &T::deletedCount), required("failedCount", &T::failedCount),
      required("errors", &T::errors), required("trashFailedFileIds", &T::trashFailedFileIds),
      required("preview", &T::preview));
};
extern template struct Codec<dedup::DedupDeleteResult>;

}  // namespace vyx::json
