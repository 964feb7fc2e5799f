// The command dispatcher of the interface's IPC commands.
//
// - command_table.hpp  the fixed table: every command name in comparison order, its kind, its
//                      parameters (key and type) in reading order
// - bodies.hpp         registering a command's body from the file of its area
// - call.hpp           what a body sees of its call (states, events, reply, blocking work)
// - arg_reader.hpp     the argument rules and texts; arg_types.hpp the parameter types
// - dispatcher.hpp     the invoke handler the web hosts call
// - test_transport.hpp calling commands from tests without a window
// - states/            the eleven managed states; records/ the argument records
#pragma once
#include "t_cmds/bodies.hpp"
#include "t_cmds/call.hpp"
#include "t_cmds/command_table.hpp"
#include "t_cmds/dispatcher.hpp"
