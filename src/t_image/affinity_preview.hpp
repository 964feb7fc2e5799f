// Affinity documents (af, afphoto, afdesign, afpub) are shown by the PNG preview they carry.
// The found preview is accepted only when it decodes within 4096 × 4096 and 128 MiB; the
// preview job falls back to a built-in placeholder picture, the editing job reports absence.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vyx::image {

using PreviewBytes = std::vector<std::uint8_t>;

// Where a document's embedded preview is found (the thumbnail module's finder, bound when the
// program is built; unbound, no document has a preview).
void install_affinity_preview_finder(
    std::function<std::optional<PreviewBytes>(const std::filesystem::path&)> finder);

// The embedded preview's bytes, unchanged, when they decode within the limits; else none.
std::optional<PreviewBytes> load_affinity_preview_bytes(const std::filesystem::path& document);
// The embedded preview, else the placeholder picture. Never fails.
PreviewBytes affinity_preview_or_placeholder_blocking(const std::filesystem::path& document);
// The embedded preview, or none.
std::optional<PreviewBytes> affinity_preview_bytes_blocking(const std::filesystem::path& document);

// The placeholder: a 512 × 512 RGBA PNG of a grey sheet with a folded corner, crossed by a
// band with a picture symbol, on a transparent background. Drawn and encoded once.
const PreviewBytes& preview_placeholder_png();

}  // namespace vyx::image
