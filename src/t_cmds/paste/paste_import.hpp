// Pasting and dropping into a library folder: the clipboard's copied files (with companions and
// sidecars, through the shared import routines) or its picture as a new PNG, the bytes of a file
// dropped on the window, and whether a paste would bring anything. Every new file gets its row.
// Each command captures the library it starts in (`LibraryBinding`); its files are put in place
// and recorded under the library lock, and after a switch it answers "Library changed" with
// nothing written. Blocking: run on the blocking pool.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "t_cmds/indexing/library_binding.hpp"
#include "t_cmds/paste/import_steps.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::clipboard {
class Provider;
}

namespace vyx::paste {

struct PasteTarget {
  std::int64_t folder_id = 0;
  std::string folder_path;
  // What records the new files.
  indexing::SharedIndexingServices indexing = std::make_shared<const indexing::IndexingServices>();
};

// The rows written (maybe none), or one message; "clipboard_pair_failed: {}" when a pair failed.
// `board` is the clipboard read (none: an empty one).
Result<std::vector<db::AFile>> import_clipboard_blocking(clipboard::Provider* board, const PasteTarget& target, bool group_raw_pairs,
                                                         indexing::LibraryBinding& library, const ImportSteps& steps,
                                                         const Clock& clock = system_clock());

// True when the clipboard lists a regular media file, else when it holds a picture; false when
// it cannot be read.
bool has_importable_clipboard_blocking(clipboard::Provider* board);

// The dropped bytes saved under `name` (or the next free name) in the folder, with their row.
// The empty list is refused before this is called ("Dropped file is empty").
Result<db::AFile> import_file_bytes_blocking(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                             const PasteTarget& target, indexing::LibraryBinding& library,
                                             const Clock& clock = system_clock());

// The current library's binding, captured when a command starts.
Result<indexing::LibraryBinding> bind_current_library();

}  // namespace vyx::paste
