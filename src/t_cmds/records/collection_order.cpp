// The JSON codecs of the records of collection_order.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/collection_order.hpp"

template struct vyx::json::Codec<vyx::cmds::ACollectionOrder>;
