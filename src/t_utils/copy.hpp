// Copy helpers. Neither leaves a partial destination that it created, and neither deletes a
// file that existed before it ran.
#pragma once
#include <filesystem>

#include "core/error.hpp"
#include "platform/fs_steps.hpp"

namespace vyx::utils {

// Copies `source` over `destination` (replacing a file there). The source must pass
// ensure_not_online_only. The bytes go to a temporary name in the destination's folder, are
// flushed and renamed over the destination, so a failed copy leaves an existing destination as
// it was and removes only the temporary. Mode and modification time come with the copy.
Status copy_file_checked(const std::filesystem::path& source, const std::filesystem::path& destination);

// Which times a new copy gets: its own, or the source's access and modification times (imports:
// a photo brought in keeps the time it was taken or last edited).
enum class CopyTimes { own, source };

// Copies `source` (opened with open_local_file) into a destination that must not exist (an
// existing one fails with the OS "File exists (os error 17)" and is left untouched, also when
// it appears during the copy). The bytes go through a staging sibling, so no partial copy ever
// has the destination's name. The copy gets the source's permission bits, and its times as
// `times` says.
Status copy_file_to_new(const platform::FileSteps& steps, const std::filesystem::path& source,
                        const std::filesystem::path& destination, CopyTimes times = CopyTimes::own);
// The same on this thread's injected faults (io_faults.hpp: "copy" half way, "rename").
Status copy_file_to_new(const std::filesystem::path& source, const std::filesystem::path& destination,
                        CopyTimes times = CopyTimes::own);
platform::FileSteps io_fault_steps();

}  // namespace vyx::utils
