// The JSON codecs of the records of edit_params.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/edit_params.hpp"

template struct vyx::json::Codec<vyx::cmds::CropData>;
template struct vyx::json::Codec<vyx::cmds::ResizeData>;
template struct vyx::json::Codec<vyx::cmds::EditParams>;
