// The records of the batch rename: how the new names are numbered, one planned rename (sent in
// the preview and sent back unchanged with the confirmation), and the preview itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vyx::cmds {

struct RenameOptions {
  std::string name;          // base name of every new file name
  std::uint32_t start = 0;   // first sequence number (1 or more; checked by the planner)
  std::uint64_t digits = 0;  // zero-padding width (0 to 10; checked by the planner)
};

struct RenameItem {
  std::int64_t id = 0;
  std::string old_name;
  std::string new_name;
  std::uint64_t companions = 0;  // companion files and sidecars renamed with it
};

struct RenamePreview {
  std::vector<RenameItem> items;
  std::vector<std::string> errors;
};

}  // namespace vyx::cmds

namespace vyx::json {

template <>
struct Record<cmds::RenameOptions> {
  using T = cmds::RenameOptions;
  static constexpr std::string_view name = "RenameOptions";
  static constexpr auto fields = std::make_tuple(required("name", &T::name), required("start", &T::start),
                                                 required("digits", &T::digits));
};
extern template struct Codec<cmds::RenameOptions>;

template <>
struct Record<cmds::RenameItem> {
  using T = cmds::RenameItem;
  static constexpr std::string_view name = "RenameItem";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("oldName", &T::old_name),
                      required("newName", &T::new_name), required("companions", &T::companions));
};
extern template struct Codec<cmds::RenameItem>;

template <>
struct Record<cmds::RenamePreview> {
  using T = cmds::RenamePreview;
  static constexpr std::string_view name = "RenamePreview";
  static constexpr auto fields = std::make_tuple(required("items", &T::items), required("errors", &T::errors));
};
extern template struct Codec<cmds::RenamePreview>;

}  // namespace vyx::json
