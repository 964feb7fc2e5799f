// The JSON codecs of the records of face_index_states.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/states/face_index_states.hpp"

template struct vyx::json::Codec<vyx::cmds::FaceIndexProgress>;
