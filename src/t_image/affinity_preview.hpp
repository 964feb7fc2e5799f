// Affinity documents (af, afphoto, afdesign, afpub) are shown by the PNG preview they carry.
// The found preview is accepted only when it decodes within 4096 × 4096 and 128 MiB; the
// preview job falls back to a built-in placeholder picture, the editing job reports absence.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace vyx::image {

using PreviewBytes = std::vector<std::uint8_t>;

// `found` is the document's embedded preview as the thumbnail module's finder read it (none:
// the document has none); the caller, above both modules, finds it.

// The found preview's bytes, unchanged, when they decode within the limits; else none.
std::optional<PreviewBytes> accepted_affinity_preview(std::optional<PreviewBytes> found);
// The accepted preview, else the placeholder picture. Never fails.
PreviewBytes affinity_preview_or_placeholder(std::optional<PreviewBytes> found);

// The placeholder: a 512 × 512 RGBA PNG of a grey sheet with a folded corner, crossed by a
// band with a picture symbol, on a transparent background. Drawn and encoded once.
const PreviewBytes& preview_placeholder_png();

}  // namespace vyx::image
