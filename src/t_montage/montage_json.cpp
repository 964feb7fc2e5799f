// The JSON codecs of the records of montage_json.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_montage/montage_json.hpp"

template struct vyx::json::Codec<vyx::montage::MontageItem>;
template struct vyx::json::Codec<vyx::montage::MontageParams>;
