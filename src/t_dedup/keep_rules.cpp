// The JSON codecs of the records of keep_rules.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_dedup/keep_rules.hpp"

template struct vyx::json::Codec<vyx::dedup::KeepRules>;
