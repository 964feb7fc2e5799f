// The sources an import's preparation comes to next. The preparation reads the head of each
// photo for its date, one photo after another; from a card read from its device each of those
// reads waits for the device alone. Looking a few entries ahead, this tells whether each entry's
// files are local regular files and asks the system to read the head of each local one (a
// photo whole) meanwhile, so that the device reads many at once. A file that is online only is never opened:
// opening it may fetch it.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "t_cmds/imports/import_pairing.hpp"

namespace vyx::imports {

// How many entries past the one being prepared are looked at.
inline constexpr std::size_t kPreparationLookahead = 16;
// How much of each source is asked for: the head the date is read from and, for a photo, all
// of it. The import reads each source whole soon after; a head asked for alone is read exactly,
// which leaves the rest to be read then, one photo at a time, where a plain read of the head
// would have read on.
inline constexpr std::size_t kPreparationHintBytes = std::size_t{1} << 20;

class OrganizeLookahead {
 public:
  // `wanted` tells the entries the preparation will come to (the others are never looked at).
  OrganizeLookahead(std::span<const fileops::ImportEntry> entries,
                    std::function<bool(const fileops::ImportEntry&)> wanted,
                    std::size_t depth = kPreparationLookahead);

  // Whether entry `i`'s primary and companion (if any) are local regular files; looks at the
  // entries after it up to the depth as well.
  bool local(std::size_t i);

 private:
  bool look_at(std::size_t i);

  std::span<const fileops::ImportEntry> entries_;
  std::function<bool(const fileops::ImportEntry&)> wanted_;
  std::size_t depth_;
  std::vector<std::optional<bool>> local_;
  std::size_t next_ = 0;  // the first entry not looked at
};

}  // namespace vyx::imports
