// Sidecar moves that never replace a file, and the finish of the XMP move journal with which
// the file operations carry sidecars: once an operation has committed, sidecars copied away
// from a place where no media file uses them any more are removed, unless someone changed
// them meanwhile. Every finish keeps the sidecar caches coherent.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "metadata/files/sidecars.hpp"
#include "platform/file_info.hpp"
#include "platform/fs_steps.hpp"

namespace vyx::sidecars {

// The sidecar steps, on the file steps `steps` (tests hand one with a fault plan).
// The rename alone (fails on an existing destination and across file systems).
Status rename_no_replace(const fs::path& from, const fs::path& to, const platform::FileSteps& steps = {});
// A copy into a file that must not exist yet, with the source's mode bits and modification
// time; "Cannot create XMP '{}': {}" when the destination cannot be created.
Status copy_to_new_file(const fs::path& from, const fs::path& to, const platform::FileSteps& steps = {});
// The rename, else (another file system) a flushed copy and removal of the source; exactly one
// of the two files remains.
Status move_no_replace(const fs::path& from, const fs::path& to, const platform::FileSteps& steps = {});

struct XmpMoveEntry {
  fs::path source, destination, temporary;
  bool copied = false;
  bool remove_source = false;
  std::uint64_t size = 0;
  std::optional<platform::FileTime> modified;
  int state = 0;  // 0 pending, 1 at the temporary path, 2 renamed to the destination
};

struct XmpMoveJournal {
  std::vector<XmpMoveEntry> entries;
  std::vector<fs::path> touched;  // every path created or removed
  bool finished = false;
  bool committed = false;
};

// Directory listings shared by one operation.
using DirListingCache = std::map<fs::path, DirIndex>;

// Re-lists the cached folders of the touched .xmp and .aae paths.
void list_xmp_aae_in_dir(DirListingCache& cache, const std::vector<fs::path>& touched);

void finish_xmp_journal(XmpMoveJournal& journal, DirListingCache* shared);
// The part of the finish that removes the sources of copied entries no media file uses any more
// (by the listing in `shared`, else a fresh one), each added to `touched`. A caller that keeps
// its cached listings current in place calls this instead of re-listing the folders.
void remove_unused_copied_sources(XmpMoveJournal& journal, DirListingCache* shared);
inline void clean_moved_xmp(XmpMoveJournal& journal) { finish_xmp_journal(journal, nullptr); }
void clean_moved_xmp_with(XmpMoveJournal& journal, DirListingCache& shared);

}  // namespace vyx::sidecars
