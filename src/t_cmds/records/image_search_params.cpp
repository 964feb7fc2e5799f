// The JSON codecs of the records of image_search_params.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/records/image_search_params.hpp"

template struct vyx::json::Codec<vyx::cmds::ImageSearchParams>;
