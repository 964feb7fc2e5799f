// Live Photo parts for the import and pairing tests, apart from testkit.hpp so that the many
// tests that do not use them are not rebuilt when they change.
#pragma once
#include <filesystem>
#include <string>

namespace vyx::testkit {

// A Live Photo part carrying an Apple content identifier, made once in `cache_dir` with ffmpeg
// and exiftool: a QuickTime file ("mov") or a JPEG whose comment names the identifier ("jpg").
// Throws when a tool fails.
std::filesystem::path live_photo_part(const std::filesystem::path& cache_dir, const std::string& kind,
                                      const std::string& id);

}  // namespace vyx::testkit
