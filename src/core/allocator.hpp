// Process-wide tuning of the C allocator, called once at start-up before any thread runs.
//
// Answers of the query commands are built on worker threads: a page of 200 files is some
// 300 KB of rows and as much JSON text, made and freed many times a second while the user
// scrolls. With glibc's defaults every block above 128 KB is mapped anew and a thread arena
// hands its free top back to the system as soon as it passes 128 KB, so each answer paid for
// its memory again in page faults (about half of a page's time). Keeping freed memory for
// reuse costs at most the largest answers' size in resident memory.
#pragma once

namespace vyx::rt {

void tune_allocator();

}  // namespace vyx::rt
