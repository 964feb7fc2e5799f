// The JSON codecs of the records of rename_records.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/rename_records.hpp"

template struct vyx::json::Codec<vyx::cmds::RenameOptions>;
template struct vyx::json::Codec<vyx::cmds::RenameItem>;
template struct vyx::json::Codec<vyx::cmds::RenamePreview>;
