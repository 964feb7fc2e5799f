// What every libheif user here shares: one process-wide initialisation and the error text.
#pragma once
#include <string>

namespace vyx::image {

// heif_init once per process; a failure prints "heif_init failed: {}" on standard error and
// decoding is still attempted.
void ensure_heif_initialized();

// "ok" for code 0, else "libheif error code={} subcode={} msg={}" (message made valid UTF-8).
std::string format_heif_error(int code, int subcode, const char* message);

}  // namespace vyx::image
