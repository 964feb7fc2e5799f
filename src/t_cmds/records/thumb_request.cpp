// The JSON codecs of the records of thumb_request.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/thumb_request.hpp"

template struct vyx::json::Codec<vyx::cmds::ThumbRequest>;
