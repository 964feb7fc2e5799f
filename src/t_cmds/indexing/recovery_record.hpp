// The record written before each file an indexing run reads, naming that file, so that a run
// that takes the whole process down can be resumed past it. Written under a temporary name and
// renamed into place; not flushed to the device, since what it guards against is a crashed
// process, not a crashed machine.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace vyx::indexing {

// Local time "YYYY-MM-DD HH:MM:SS.mmm".
std::string recovery_time_text();

// Replaces the record; failures are ignored (the file is still indexed).
void write_index_recovery_record(const std::filesystem::path& record, std::int64_t album_id, const std::string& file_path);

}  // namespace vyx::indexing
