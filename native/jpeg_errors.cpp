/*
 * Routes libjpeg's fatal errors and warnings into a longjmp to the wrapper that set the jump
 * point, carrying the formatted text along.
 */
#include "native/jpeg_errors.hpp"

namespace {

void silent_output(j_common_ptr) {}

// Level -1 is a warning (corrupt or truncated data); higher levels are trace messages.
void warning_is_fatal(j_common_ptr cinfo, int msg_level) {
  // Trace messages, level 0 and up, are dropped.
  if (msg_level < 0) cinfo->err->error_exit(cinfo);
}

}  // namespace

void native_jpeg_error_exit(j_common_ptr cinfo) {
  // The cast holds because `pub` is the first member.
  auto* manager = reinterpret_cast<NativeJpegErrorManager*>(cinfo->err);
  manager->message[0] = '\0';
  cinfo->err->format_message(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

jpeg_error_mgr* native_jpeg_errors(NativeJpegErrorManager* manager) {
  jpeg_error_mgr* err = jpeg_std_error(&manager->pub);
  err->error_exit = native_jpeg_error_exit;
  err->output_message = silent_output;
  err->emit_message = warning_is_fatal;
  // An empty message means that no error was formatted yet.
  manager->message[0] = '\0';
  return err;
}
