// Recent failures, so a file that cannot be read is not decoded again on every request: keyed
// by job key ("thumbnail" or "metadata", library, file), valid for less than 30 whole seconds
// and only while the file's source key is unchanged; at most 1024 entries, oldest evicted.
// The flag byte is 0 for thumbnail failures; file refresh stores 1 for a metadata warning.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "t_cache_storage/thumbnail_key.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::cache {

inline constexpr std::size_t kFailureCacheLimit = 1024;
inline constexpr std::int64_t kFailureValidSeconds = 30;

// (error text, flag) of a still-valid entry with this source key; any other entry of the job key
// is dropped.
std::optional<std::pair<std::string, std::uint8_t>> lookup_thumbnail_failure(std::string_view job_key,
                                                                              std::string_view source_key);
void record_thumbnail_failure(std::string_view job_key, std::string_view source_key, std::string error,
                              std::uint8_t flag);
void clear_thumbnail_failure(std::string_view job_key);
// A record without id or path counts as failed recently.
bool is_thumbnail_failure_recent(const db::AFile& file, std::uint32_t size, const std::optional<RawDisplayOptions>& raw);

std::size_t thumbnail_failure_count();
// Tests: the clock the entries age on (null: the system clock), and an empty map.
void set_thumbnail_failure_clock(const Clock* clock);
void reset_thumbnail_failures();

}  // namespace vyx::cache
