// Replacing the configuration file safely, through the atomic write of our own files: the whole
// text goes to a temporary file beside it (".app-config.json.tmp-{random}"), is flushed to the
// disk, and is renamed over the file, which replaces it atomically; then the folder is flushed. The file is never deleted
// first: whatever fails, the previous configuration stays in place and the temporary file is
// removed.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vyx::config {

enum class WriteStep { CreateTemp, WriteTemp, SyncTemp, Replace };

// Test hook: answering an error text makes that step fail with it, as if the system had. An
// injected WriteTemp failure happens after half of the bytes have been written. It feeds the
// hook of the atomic write (platform::AtomicWriteOptions::fault), which new code uses directly.
using WriteFault = std::function<std::optional<std::string>(WriteStep)>;

// The step's failure text, e.g. "Failed to atomically replace config file: {}".
Status write_config_file(const std::filesystem::path& path, std::string_view bytes, const WriteFault& fault = {});

}  // namespace vyx::config
