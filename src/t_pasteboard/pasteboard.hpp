// Handing files to other programs through the clipboard: `copy_images` puts up to 20 files as a
// file manager copies them, with a PNG of the first picture among them unless only the files are
// wanted; `copy_file_paths` puts the paths as text. Both write through the provider they are
// given (the program's GTK clipboard, or an in-memory one in tests) and keep no state; without
// one, a call that passes its checks fails with "no clipboard".
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/clipboard/clipboard.hpp"

namespace vyx::pasteboard {

// Files after the first 20 are left out without notice: the clipboard is for a handful of files,
// and the checks and the file list stay small.
inline constexpr std::size_t kMaxCopiedFiles = 20;
// The preview's decoded pixels may take at most this much memory; a larger picture gets none.
inline constexpr std::uint64_t kPreviewMemoryLimit = 512ull * 1024 * 1024;

inline constexpr std::string_view kNoValidFiles = "No valid files to copy";
inline constexpr std::string_view kNoPathsSelected = "No file paths selected";
// "File is unavailable: {path}".
std::string unavailable_file_error(const std::string& path);

// The first 20 paths; each must be an existing regular file (not a folder or a link), else the
// call fails with the first one that is not and writes nothing. Answers how many files went on
// the clipboard. Decodes (the preview) on the calling thread: run it on the blocking pool.
Result<std::size_t> copy_images_blocking(clipboard::Provider* board, const std::vector<std::string>& paths,
                                         bool files_only);

// The PNG of the first path that is a local image or RAW file and decodes; none when no path
// does. Placeholders and files of other kinds are passed over; a failure only moves on.
std::optional<clipboard::PngBytes> first_preview_png(const std::vector<std::string>& paths);

// The non-empty paths joined by "\n", in their order, as text; "No file paths selected" when
// none is left.
Status copy_file_paths(clipboard::Provider* board, const std::vector<std::string>& paths);

}  // namespace vyx::pasteboard
