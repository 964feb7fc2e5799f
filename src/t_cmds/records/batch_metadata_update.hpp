// One change to many files at once: favourite, rating, culling flag, a rotation to add or a
// comment. A field that is missing or null leaves that column as it is (so a comment is emptied
// with "", never with null).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vyx::cmds {

struct BatchFileMetadataUpdate {
  std::vector<std::int64_t> file_ids;
  std::optional<bool> is_favorite;
  std::optional<std::int32_t> rating;
  std::optional<std::int32_t> culling_flag;
  std::optional<std::int32_t> rotate_delta;
  std::optional<std::string> comment;
};

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::BatchFileMetadataUpdate> {
  using T = vyx::cmds::BatchFileMetadataUpdate;
  static constexpr std::string_view name = "BatchFileMetadataUpdate";
  static constexpr auto fields = std::make_tuple(
      required("fileIds", &T::file_ids), optional("isFavorite", &T::is_favorite),
      optional("rating", &T::rating), optional("cullingFlag", &T::culling_flag),
      optional("rotateDelta", &T::rotate_delta), optional("comment", &T::comment));
};
extern template struct vyx::json::Codec<vyx::cmds::BatchFileMetadataUpdate>;
