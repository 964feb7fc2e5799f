// A new random (version 4) UUID in its lower-case, hyphenated 36-character form: library ids,
// and the unique part of temporary and staged file names.
#pragma once
#include <string>

namespace vyx::utils {

std::string new_uuid_v4();

}  // namespace vyx::utils
