// The library a piece of background work started in (t_sqlite/library_binding.hpp).
#pragma once
#include "t_sqlite/library_binding.hpp"

namespace vyx::indexing {
using db::LibraryBinding;
}  // namespace vyx::indexing
