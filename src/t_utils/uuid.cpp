/*
 * Formats libuuid's random bytes as text.
 */
#include "t_utils/uuid.hpp"

#include <uuid/uuid.h>

namespace vyx::utils {

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace vyx::utils
