// Splitting the source paths of an import into entries: a lone file, or a primary file with its
// companion (a Live Photo still with its video, a RAW file with its JPEG or HEIF), so that the
// two land side by side under one name. Pairs come from what the library already knows of a
// file, from Apple content identifiers, and by name for RAW+JPEG; `quick` accepts an
// unambiguous name match (one still, one video under a stem) without reading any file and
// skips the library. Never fails: an unreadable file stays a lone entry.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "t_cmds/indexing/file_readers.hpp"

namespace vyx::fileops {

struct ImportEntry {
  std::string primary;
  std::optional<std::string> companion;
  bool operator==(const ImportEntry&) const = default;
};

// One entry per path that is no other path's companion, in input order.
std::vector<ImportEntry> pair_import_sources(const indexing::FileReaders& readers, const std::vector<std::string>& paths,
                                             bool group_raw_pairs, bool quick);

}  // namespace vyx::fileops
