// A search by text (`searchText` not empty) or by the embedding of one file (`fileId`), keeping
// the files more similar than `threshold`, optionally narrowed to one kind of file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vyx::cmds {

struct ImageSearchParams {
  std::string search_text;  // may be empty
  std::optional<std::int64_t> file_id;
  float threshold = 0;
  std::int64_t file_type = 0;  // the file-kind selector of the library queries; 0 when missing
};

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::ImageSearchParams> {
  using T = vyx::cmds::ImageSearchParams;
  static constexpr std::string_view name = "ImageSearchParams";
  static constexpr auto fields =
      std::make_tuple(required("searchText", &T::search_text), optional("fileId", &T::file_id),
                      required("threshold", &T::threshold), defaulted("fileType", &T::file_type));
};
extern template struct vyx::json::Codec<vyx::cmds::ImageSearchParams>;
