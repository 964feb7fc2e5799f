/*
 * Lets concurrent first callers wait for a single heif_init; a failed one is reported but not
 * retried, because the once flag counts as done when the lambda returns.
 */
#include "t_image/heif_support.hpp"

#include <libheif/heif.h>

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "t_utils/text.hpp"

namespace vyx::image {

void ensure_heif_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    const heif_error err = heif_init(nullptr);
    if (err.code != heif_error_Ok)
      std::fprintf(stderr, "heif_init failed: %s\n",
                   format_heif_error(err.code, err.subcode, err.message).c_str());
  });
}

std::string format_heif_error(int code, int subcode, const char* message) {
  if (code == 0) return "ok";
  // A null message is replaced by an empty one before it becomes a string.
  return fmt::format("libheif error code={} subcode={} msg={}", code, subcode,
                     utils::utf8_lossy(message ? message : ""));
}

}  // namespace vyx::image
