// The JSON codecs of the records of scan_states.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/states/scan_states.hpp"

template struct vyx::json::Codec<vyx::cmds::DedupScanStatus>;
template struct vyx::json::Codec<vyx::cmds::SimilarScanStatus>;
