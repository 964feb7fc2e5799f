// Atomic replacement of our own files (configuration, thumbnails, previews, sidecars): the bytes
// go to a temporary file in the target's folder, are flushed to disk, and the temporary is
// renamed over the target; then the folder is flushed so the rename itself is durable.
// Readers see the old file or the new one, never a mix; on any failure the old file stays as it
// was and the temporary is removed.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace vyx::platform {

// Points where a test can make the write fail. `write` is consulted after half of the bytes
// are in the temporary file, so a failure there leaves a half-written temporary behind to clean.
enum class WriteStep { create, write, sync, rename, sync_dir };

struct AtomicWriteOptions {
  // Permission bits of the new file; default: those of the file it replaces, else 0644
  // (less the umask).
  std::optional<unsigned> mode;
  // False skips both flushes: readers still see the old file or the new one, but a crash of the
  // machine (not of the process) may lose the new content. For short-lived records rewritten often.
  bool durable = true;
  // Test hook: a failing Status at a step makes the write fail there.
  std::function<Status(WriteStep)> fault;
};

// Writes `bytes` as the new content of `target`. Errors: "{os text}" of the failing step.
// A failure at sync_dir is reported although the new file is already in place.
Status atomic_write(const std::filesystem::path& target, std::string_view bytes,
                    const AtomicWriteOptions& options = {});

// The same with the content produced by `fill`, which writes to the open temporary file.
Status atomic_write_with(const std::filesystem::path& target,
                         const std::function<Status(int fd)>& fill,
                         const AtomicWriteOptions& options = {});

// A fresh, unused-looking name for a temporary beside `target`: ".{name}.tmp-{random}".
std::filesystem::path temp_sibling(const std::filesystem::path& target);

}  // namespace vyx::platform
