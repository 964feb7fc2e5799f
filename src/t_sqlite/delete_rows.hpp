// The reads a deletion makes of the library before and after it deletes: the pair rows that
// point at files about to go (their partner stays behind), and whether a library file still
// uses the stem of a sidecar.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::db {

// A Live Photo still or RAW file whose pairing names one of the given files.
struct PairPrimaryRow {
  std::int64_t id = 0;
  std::string path;  // folder path joined with the name
  std::int64_t partner_id = 0;
};

// Every "raw_jpeg_pair" or "live_photo" row whose live_photo_video_id is one of `ids`; at most
// 500 ids bound per statement.
Result<std::vector<PairPrimaryRow>> load_pair_primaries_of(const std::vector<std::int64_t>& ids);

// Whether a file row in the folder at `folder_path` (exact text) is named `stem` or
// "{stem}.{anything}", letter case ignored; the stem is matched literally ("_" and "%" are
// no wildcards).
Result<bool> library_file_uses_stem(const std::string& folder_path, const std::string& stem);

}  // namespace vyx::db
