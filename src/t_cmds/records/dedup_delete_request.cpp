// The JSON codecs of the records of dedup_delete_request.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/dedup_delete_request.hpp"

template struct vyx::json::Codec<vyx::cmds::DedupDeleteRequest>;
