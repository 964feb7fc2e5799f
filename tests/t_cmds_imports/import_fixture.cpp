/*
 * Hands Live Photo fixture requests to testkit, so import_fixture.hpp itself need not include
 * live_photo.hpp.
 */
#include "import_fixture.hpp"

#include "live_photo.hpp"

namespace vyx::testing_imports {

fs::path import_live_fixture(const std::string& kind, const std::string& id) {
  return testkit::live_photo_part(kind, id);
}

}  // namespace vyx::testing_imports
