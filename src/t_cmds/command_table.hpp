// The fixed table of the interface's commands: every name, in the order the dispatcher compares
// them, how it runs, and its parameters in the order they are read.
//
// A parameter's type is written in a small notation that the body binder checks a body's C++
// signature against (see arg_types.hpp):
//   string bool i32 i64 u8 u32 u64 f32 f64   JSON scalars, integers checked against their width
//   json                                      any JSON value
//   {string}                                  an object mapping keys to strings
//   Name                                      a record, read by its field table (struct Name)
//   [T]  T?                                   a list of T; T that may be missing or null
//   channel                                   a progress channel ("__CHANNEL__:<id>")
//   @Name                                     the managed state of that type (never in the payload)
// The calling webview and the application handle are not listed: every body gets them.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vyx::cmds {

enum class Kind {
  at_once,  // runs on the calling (main) thread and answers before the handler returns
  task,     // moved into a task on the worker pool; reads its arguments and answers there
  job,      // reads its arguments on the calling thread, starts a long job, answers at once
};

std::string_view kind_name(Kind kind);  // "at once", "task", "job"

struct ParamSpec {
  std::string_view key;
  std::string_view type;

  bool is_state() const { return type.starts_with('@'); }
  bool is_optional() const { return type.ends_with('?'); }
};

struct CommandSpec {
  std::string_view name;
  Kind kind;
  std::vector<ParamSpec> params;
};

// All commands, in comparison order.
std::span<const CommandSpec> command_table();

// The command of exactly this name (same bytes, case matters, nothing trimmed), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace vyx::cmds
