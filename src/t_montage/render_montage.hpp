// The montage command's work: the checks, the canvas, every item drawn in list order, and the
// file written (answering none) or the print PNG given back as base64 text.
//
//   auto answer = montage::render_montage(params);  // Result<std::optional<std::string>>
//
// Checks, in order: "Invalid montage size: {}x{}" (each side 1..12000), "No photos in the
// montage", "File already exists: {}" (not for print), "Invalid color: {}" for the background
// and then the border colour. A failing item ends the command and nothing is written.
#pragma once
#include <optional>
#include <string>

#include "core/error.hpp"
#include "t_montage/montage_params.hpp"
#include "t_montage/output.hpp"
#include "t_montage/source.hpp"

namespace vyx::montage {

inline constexpr std::uint32_t kMaxMontageSide = 12000;

struct MontageServices {
  MontageSources sources = default_montage_sources();
  OutputHooks output;
};

Result<std::optional<std::string>> render_montage(const MontageParams& params,
                                                  const MontageServices& services = {});

}  // namespace vyx::montage
