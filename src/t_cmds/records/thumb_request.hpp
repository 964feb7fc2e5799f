// One file of `get_file_thumbs`.
#pragma once
#include <cstdint>

#include "core/json.hpp"

namespace vyx::cmds {

struct ThumbRequest {
  std::int64_t file_id = 0;
};

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::ThumbRequest> {
  using T = vyx::cmds::ThumbRequest;
  static constexpr std::string_view name = "ThumbRequest";
  // A single entry still needs make_tuple, so that fields is a tuple as in the larger records.
  static constexpr auto fields = std::make_tuple(required("fileId", &T::file_id));
};
// The matching instantiation is in thumb_request.cpp.
extern template struct vyx::json::Codec<vyx::cmds::ThumbRequest>;
