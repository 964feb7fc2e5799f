// The JSON codecs of the records of face_records.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_sqlite/faces/face_records.hpp"

template struct vyx::json::Codec<vyx::faces::Person>;
template struct vyx::json::Codec<vyx::faces::PersonPage>;
template struct vyx::json::Codec<vyx::faces::Face>;
template struct vyx::json::Codec<vyx::faces::FaceStats>;
