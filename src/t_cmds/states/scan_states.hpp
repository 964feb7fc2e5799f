// The states of the duplicate and similar-image scans belong to the duplicate module
// (t_dedup/scan_states.hpp); the commands name them here.
#pragma once
#include "t_dedup/scan_states.hpp"

namespace vyx::cmds {
using dedup::DedupScanStatus;
using dedup::DedupState;
using dedup::Guarded;
using dedup::ScanParts;
using dedup::SimilarScanStatus;
using dedup::SimilarState;
}  // namespace vyx::cmds
