// The JSON codecs of the records of query_params.hpp, compiled here once for every unit that reads or
// writes them.
#include "t_sqlite/query/query_params.hpp"

template struct vyx::json::Codec<vyx::db::QueryParams>;
template struct vyx::json::Codec<vyx::db::SmartQueryParams>;
