// The JSON codecs of the records of keep_rules.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/keep_rules.hpp"

template struct vyx::json::Codec<vyx::cmds::KeepRules>;
