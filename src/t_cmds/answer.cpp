/*
 * Keeps core/runtime.hpp out of the header by forwarding to the runtime's description.
 */
#include "t_cmds/answer.hpp"

#include "core/runtime.hpp"

namespace vyx::cmds {

std::string describe_exception(std::exception_ptr e) { return rt::describe_panic(e); }

}  // namespace vyx::cmds
