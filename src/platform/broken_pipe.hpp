// Writes to a pipe or socket whose reader has gone (a closed terminal pipeline, a log reader
// that ended, a peer that hung up) must fail with EPIPE where they happen, never end the whole
// program with SIGPIPE. The process start ignores the signal once, before any thread starts, so
// that every thread inherits it; the writers that already guard themselves (send with
// MSG_NOSIGNAL, CURLOPT_NOSIGNAL) keep doing so. Child processes get the default back before
// exec (see process.cpp), as programs expect to start with it.
#pragma once

namespace vyx::platform {

// Sets SIGPIPE to ignored for the whole process. Call from main before any thread starts.
void ignore_broken_pipe_signal();

}  // namespace vyx::platform
