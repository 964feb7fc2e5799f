/*
 * Creates one executor over the shared runtime on first use.
 */
#include "t_cmds/executor.hpp"

namespace vyx::cmds {

Executor& shared_executor() {
  static RuntimeExecutor executor(rt::shared());
  return executor;
}

}  // namespace vyx::cmds
