// The JSON codecs of the records of organize_records.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_cmds/imports/organize_records.hpp"

template struct vyx::json::Codec<vyx::imports::ImportOrganizeProgress>;
template struct vyx::json::Codec<vyx::imports::ImportOrganizeResult>;
template struct vyx::json::Codec<vyx::imports::ImportOrganizeFinished>;
