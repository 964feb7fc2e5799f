// The JSON codecs of the records of person_page.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_config/person_page.hpp"

template struct vyx::json::Codec<vyx::config::PersonPageRefreshSummary>;
template struct vyx::json::Codec<vyx::config::PersonPageRequest>;
