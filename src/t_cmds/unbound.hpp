// A command of the table whose body is not built yet: it reads its parameters by their table
// types, so argument errors are answered exactly as the finished command will answer them, and
// then answers "Command {} is not implemented yet".
#pragma once
#include "t_cmds/call.hpp"
#include "t_cmds/command_table.hpp"

namespace vyx::cmds {

void run_unbound(Call& call, const CommandSpec& spec);

// Checks one JSON value against a table type. Records whose readers live in areas not built
// here yet are accepted as they are.
Status check_value(std::string_view type, const json::Value& value);

}  // namespace vyx::cmds
