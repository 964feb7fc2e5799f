// The JSON codecs of the records of batch_metadata_update.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/batch_metadata_update.hpp"

template struct vyx::json::Codec<vyx::cmds::BatchFileMetadataUpdate>;
