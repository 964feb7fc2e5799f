// The embedded "cities.csv": the generated file is assembled into read-only data as it is, so
// that ten megabytes of text cost no compile time. The included row count and content hash
// also make a compiler cache treat a new table as new source.
#include "city_table_rows.inc"
#include "t_utils/reverse_geocoder.hpp"

__asm__(".section .rodata\n"
        ".balign 16\n"
        "vyx_city_table_begin:\n"
        ".incbin \"" VYX_CITY_TABLE_PATH "\"\n"
        "vyx_city_table_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const char vyx_city_table_begin[] __asm__("vyx_city_table_begin");
extern "C" const char vyx_city_table_end[] __asm__("vyx_city_table_end");

namespace vyx::utils {

static_assert(kCityTableHash || !kCityTableHash);  // the hash is here for the compiler cache only

std::string_view embedded_city_table() {
  return {vyx_city_table_begin, static_cast<std::size_t>(vyx_city_table_end - vyx_city_table_begin)};
}
std::size_t embedded_city_rows() { return kCityTableRows; }

}  // namespace vyx::utils
