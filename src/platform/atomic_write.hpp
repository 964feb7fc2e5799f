// Atomic replacement of our own files (configuration, thumbnails, previews, sidecars, backups,
// saved images): the bytes go to a temporary file in the target's folder, are flushed to disk,
// and the temporary is renamed over the target (or, with Replace::never, put there only while
// nothing is); then the folder is flushed so the rename itself is durable. Readers see the old
// file or the new one, never a mix; on any failure the old file stays as it was and the
// temporary is removed. Every module that writes a file of its own writes it through here.
//
// Tests make a step fail through `AtomicWriteOptions::fault`, the one fault hook of file
// writes; the older per-module hooks (config::WriteFault, utils::ScopedIoFaults) feed it.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vyx::platform {

// Points where a test can make the write fail. `write` is consulted after half of the bytes
// are in the temporary file, so a failure there leaves a half-written temporary behind to clean.
enum class WriteStep { create, write, sync, rename, sync_dir };

// Whether an existing target is replaced, or the write fails with EEXIST and leaves it alone.
enum class Replace : std::uint8_t { existing, never };

struct AtomicWriteOptions {
  // Permission bits of the new file; default: those of the file it replaces, else 0644
  // (less the umask).
  std::optional<unsigned> mode;
  // False skips both flushes: readers still see the old file or the new one, but a crash of the
  // machine (not of the process) may lose the new content. For short-lived records rewritten often.
  bool durable = true;
  // Test hook: a failing Status at a step makes the write fail there.
  std::function<Status(WriteStep)> fault;
  Replace replace = Replace::existing;
  // Access and modification time of the new file (a copy keeps its source's); default: now.
  std::optional<std::chrono::system_clock::time_point> accessed, modified;
  // false: a failed flush of the folder after the rename is not reported (the file is in place
  // either way; only its durability across a crash is less sure).
  bool folder_sync_failure_fails = true;
  // The temporary's name beside the target, created exclusively: an existing file of that name
  // fails the write. Default: a fresh random name, tried again on a clash.
  std::function<std::filesystem::path(const std::filesystem::path& target)> temp_name;
  // Checked once the temporary is flushed and closed, just before the rename: a failure leaves
  // the target as it was (a compare-and-replace). Reported at WriteStep::rename.
  std::function<Status()> before_rename;
};

// Where and why a write failed. `error_number` is the errno (0 for an injected fault or a
// failure of the caller's fill), so that callers can tell EEXIST from other refusals.
struct WriteFailure {
  WriteStep step = WriteStep::create;
  std::string message;
  int error_number = 0;
};
using WriteOutcome = std::expected<void, WriteFailure>;

// Writes `bytes` as the new content of `target`. Errors: "{os text}" of the failing step.
// A failure at sync_dir is reported although the new file is already in place.
Status atomic_write(const std::filesystem::path& target, std::string_view bytes,
                    const AtomicWriteOptions& options = {});

// The same with the content produced by `fill`, which writes to the open temporary file; the
// `write` step is consulted once fill is done.
Status atomic_write_with(const std::filesystem::path& target,
                         const std::function<Status(int fd)>& fill,
                         const AtomicWriteOptions& options = {});

// The same three with the failing step: callers that word each step's failure themselves.
WriteOutcome atomic_write_steps(const std::filesystem::path& target, std::string_view bytes,
                                const AtomicWriteOptions& options = {});
WriteOutcome atomic_write_with_steps(const std::filesystem::path& target,
                                     const std::function<Status(int fd)>& fill,
                                     const AtomicWriteOptions& options = {});
// For writers that open the file by its name themselves (an archive library): the temporary is
// created empty, `fill` writes it by path, and it is then flushed and put in place. A failure of
// `fill` is reported at WriteStep::write with fill's own text.
WriteOutcome atomic_write_by_path(const std::filesystem::path& target,
                                  const std::function<Status(const std::filesystem::path& temp)>& fill,
                                  const AtomicWriteOptions& options = {});

// A fresh, unused-looking name for a temporary beside `target`: ".{name}.tmp-{random}".
std::filesystem::path temp_sibling(const std::filesystem::path& target);

}  // namespace vyx::platform
