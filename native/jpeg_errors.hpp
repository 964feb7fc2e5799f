// libjpeg's error handling made safe for a long-running program: a fatal error, and also every
// warning (a scan cut short is only a warning to libjpeg, and would decode as grey rows), jumps
// back to the wrapper with libjpeg's text; nothing is printed. Shared by the JPEG wrapper and the
// general decoder. Includes jpeglib.h: include it from .cpp files only.
#pragma once
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct NativeJpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // 200 bytes, libjpeg's longest message
};

// Formats the current message into the manager's buffer and longjmps to its jump point.
[[noreturn]] void native_jpeg_error_exit(j_common_ptr cinfo);
// jpeg_std_error plus our exit, a silent output_message and warnings sent to the exit.
jpeg_error_mgr* native_jpeg_errors(NativeJpegErrorManager* manager);
