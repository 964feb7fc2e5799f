// What `dedup_delete` deletes: a similar group's chosen files, every non-kept member, single
// files, or the selected members of some duplicate groups; first as a preview whose token the
// confirmation must bring back unchanged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vyx::cmds {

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

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::DedupDeleteRequest> {
  using T = vyx::cmds::DedupDeleteRequest;
  static constexpr std::string_view name = "DedupDeleteRequest";
  static constexpr auto fields = std::make_tuple(
      optional("groupIds", &T::group_ids), optional("fileIds", &T::file_ids),
      optional("similarGroupId", &T::similar_group_id), required("deleteAll", &T::delete_all),
      required("permanently", &T::permanently), defaulted("groupRawPairs", &T::group_raw_pairs),
      defaulted("preview", &T::preview), optional("planToken", &T::plan_token));
};
extern template struct vyx::json::Codec<vyx::cmds::DedupDeleteRequest>;
