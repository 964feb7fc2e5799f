// Saving the library's metadata of chosen files into their sidecars: the blocking work of the
// interface's save command. The library the interface shows must still be the current one,
// and stays current until the batch is done (the library lock is held shared throughout).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "metadata/xmp/sidecar_writer.hpp"

namespace vyx::xmp {

// "Library changed" when `library_id` is not the current library; the configuration's or the
// connection's error text; else the batch's result (per-file failures inside it).
Result<SaveBatchResult> save_xmp_blocking(const std::string& library_id, const std::vector<std::int64_t>& file_ids,
                                          const SidecarWriterHooks& hooks = {});

}  // namespace vyx::xmp
