// Reviewing the stored similar-image scan: how many images a scope would take, whether a scope
// has a finished scan, its groups page by page (newest first), one group's members with whether
// each may be deleted (decided as a deletion of that group would), the chosen member to keep,
// and the totals. Every read names the scope key it shows and sees nothing of a scan made for
// another; groups left with fewer than two members are hidden everywhere.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_similar/scope.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::similar {

inline constexpr std::string_view kGroupNotInScope = "Similar group is not available in this scope.";
inline constexpr std::string_view kItemNotInScope = "Similar item is not available in this scope.";

struct SimilarGroupSummary {
  std::int64_t file_count = 0;
  std::int64_t id = 0;
  std::optional<db::AFile> representative;  // none when the file is gone
};

struct SimilarGroupPage {
  std::vector<SimilarGroupSummary> items;
  std::int64_t total = 0;
};

struct SimilarOverview {
  std::int64_t total_files = 0;
  std::int64_t total_size = 0;
};

struct SimilarGroupItem {
  bool can_delete = false;
  std::optional<db::AFile> file;
  std::int64_t file_id = 0;
  int is_keep = 0;
  bool is_live_photo_companion = false;
  float score = 0;
};

struct SimilarGroupDetail {
  std::int64_t id = 0;
  std::vector<SimilarGroupItem> items;
};

// The images of the scope whose embedding has the most common length: what a scan would take.
Result<std::uint64_t> similar_eligible_count(const ScopeRequest& scope);
Result<bool> similar_has_scan(const std::string& scope_key);
// `limit` below 1 counts as 1, a negative `offset` as 0.
Result<SimilarGroupPage> list_similar_groups(const std::string& scope_key, std::int64_t limit, std::int64_t offset);
Result<SimilarOverview> similar_overview(const std::string& scope_key, bool group_raw_pairs);
// The members, kept first, then by falling score and by file id.
Result<SimilarGroupDetail> similar_group(std::int64_t group_id, const std::string& scope_key, bool group_raw_pairs);
// Makes `file_id` the group's only kept member and its representative, in one transaction.
Status set_similar_keep(std::int64_t group_id, std::int64_t file_id, const std::string& scope_key);

}  // namespace vyx::similar

namespace vyx::json {

template <>
struct Record<similar::SimilarGroupSummary> {
  using T = similar::SimilarGroupSummary;
  static constexpr std::string_view name = "SimilarGroupSummary";
  static constexpr auto fields = std::make_tuple(required("file_count", &T::file_count), required("id", &T::id),
                                                 required("representative", &T::representative));
};
extern template struct Codec<similar::SimilarGroupSummary>;

template <>
struct Record<similar::SimilarGroupPage> {
  using T = similar::SimilarGroupPage;
  static constexpr std::string_view name = "SimilarGroupPage";
  static constexpr auto fields = std::make_tuple(required("items", &T::items), required("total", &T::total));
};
extern template struct Codec<similar::SimilarGroupPage>;

template <>
struct Record<similar::SimilarOverview> {
  using T = similar::SimilarOverview;
  static constexpr std::string_view name = "SimilarOverview";
  static constexpr auto fields =
      std::make_tuple(required("total_files", &T::total_files), required("total_size", &T::total_size));
};
extern template struct Codec<similar::SimilarOverview>;

template <>
struct Record<similar::SimilarGroupItem> {
  using T = similar::SimilarGroupItem;
  static constexpr std::string_view name = "SimilarGroupItem";
  static constexpr auto fields = std::make_tuple(
      required("can_delete", &T::can_delete), required("file", &T::file), required("file_id", &T::file_id),
      required("is_keep", &T::is_keep), required("is_live_photo_companion", &T::is_live_photo_companion),
      required("score", &T::score));
};
extern template struct Codec<similar::SimilarGroupItem>;

template <>
struct Record<similar::SimilarGroupDetail> {
  using T = similar::SimilarGroupDetail;
  static constexpr std::string_view name = "SimilarGroupDetail";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("items", &T::items));
};
extern template struct Codec<similar::SimilarGroupDetail>;

}  // namespace vyx::json
