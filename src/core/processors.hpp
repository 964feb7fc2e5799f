// The number of logical processors this process may run on (its CPU affinity set), 4 when it
// cannot be read. Work pools size themselves from it.
#pragma once
#include <cstddef>

namespace vyx {

std::size_t processor_count();

}  // namespace vyx
