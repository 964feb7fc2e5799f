/*
 * Sets the process-wide SIGPIPE disposition to ignore through sigaction, discarding the previous
 * one.
 */
#include "platform/broken_pipe.hpp"

#include <signal.h>

namespace vyx::platform {

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vyx::platform
