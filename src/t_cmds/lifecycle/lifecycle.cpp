// The JSON codecs of the records of lifecycle.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/lifecycle/lifecycle.hpp"

template struct vyx::json::Codec<vyx::lifecycle::LibraryInfo>;
