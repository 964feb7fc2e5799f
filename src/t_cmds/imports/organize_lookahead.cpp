/*
 * Runs a window ahead of the entry being prepared, checking the files of the entries in it and
 * requesting the heads of the local ones. Each answer is kept in `local_`, so an entry is checked
 * once.
 */
#include "t_cmds/imports/organize_lookahead.hpp"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "platform/fd.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::imports {
namespace {

// A request only: the read happens in the background, and a failure changes nothing.
void organize_hint_head(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd) (void)::posix_fadvise(fd.get(), 0, static_cast<off_t>(kPreparationHintBytes), POSIX_FADV_WILLNEED);
}

}  // namespace

OrganizeLookahead::OrganizeLookahead(std::span<const fileops::ImportEntry> entries,
                                     std::function<bool(const fileops::ImportEntry&)> wanted, std::size_t depth)
    : entries_(entries), wanted_(std::move(wanted)), depth_(depth), local_(entries.size()) {}

bool OrganizeLookahead::look_at(std::size_t i) {
  const fileops::ImportEntry& e = entries_[i];
  // The check comes before the hint, which opens the file.
  const bool local = utils::is_local_regular_file(e.primary) && (!e.companion || utils::is_local_regular_file(*e.companion));
  if (local) organize_hint_head(e.primary);
  return local;
}

bool OrganizeLookahead::local(std::size_t i) {
  const std::size_t end = std::min(entries_.size(), i + depth_ + 1);
  // With a depth of 16, `local(0)` covers entries 0 to 16 and `local(1)` then adds only 17.
  for (next_ = std::max(next_, i); next_ < end; ++next_)
    if (wanted_(entries_[next_])) local_[next_] = look_at(next_);
  if (!local_[i].has_value()) local_[i] = look_at(i);  // an entry the preparation wants after all
  return *local_[i];
}

}  // namespace vyx::imports
