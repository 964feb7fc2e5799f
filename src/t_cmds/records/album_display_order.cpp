// The JSON codecs of the records of album_display_order.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/album_display_order.hpp"

template struct vyx::json::Codec<vyx::cmds::AlbumDisplayOrder>;
