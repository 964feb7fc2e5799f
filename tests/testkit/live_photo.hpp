// Live Photo parts for the import and pairing tests, apart from testkit.hpp so that the many
// tests that do not use them are not rebuilt when they change.
#pragma once
#include <filesystem>
#include <string>

namespace vyx::testkit {

// A Live Photo part carrying an Apple content identifier, made once per build folder (the
// fixture cache) with ffmpeg and exiftool: a QuickTime file ("mov") or a JPEG whose comment names
// the identifier ("jpg"). Shared: copy it before changing it. Throws when a tool fails.
std::filesystem::path live_photo_part(const std::string& kind, const std::string& id);

}  // namespace vyx::testkit
