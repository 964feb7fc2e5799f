// libpng's error and warning callbacks shared by the PNG decoder and encoder: the error text goes
// into the PngMessage given as libpng's error pointer and libpng jumps back to its setjmp;
// warnings are dropped. Includes png.h: include it from .cpp files only.
#pragma once
#include <png.h>

#include <cstdio>

namespace vyx::image {

struct PngMessage {
  char text[256] = {0};
};

inline void png_message_error(png_structp png, png_const_charp text) {
  auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "%s", text ? text : "libpng error");
  png_longjmp(png, 1);
}
inline void png_message_warning(png_structp, png_const_charp) {}

}  // namespace vyx::image
