// Which member of a duplicate or similar-image group stays: the record belongs to the duplicate
// module (t_dedup/keep_rules.hpp); the commands name it here.
#pragma once
#include "t_dedup/keep_rules.hpp"

namespace vyx::cmds {
using dedup::DedupPreferFormat;
using dedup::DedupPreferredDate;
using dedup::DedupPreferredSize;
using dedup::KeepRules;
}  // namespace vyx::cmds
