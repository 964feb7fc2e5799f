/*
 * Compares the extension without its dot against the given names, so names are passed bare; a lone
 * trailing dot counts as no extension.
 */
#include "t_image/extensions.hpp"

#include "t_utils/text.hpp"

namespace vyx::image {

bool extension_is(const std::filesystem::path& path, std::initializer_list<std::string_view> names) {
  const std::string ext = path.extension().native();
  if (ext.size() < 2 || !utils::is_valid_utf8(ext)) return false;
  const std::string_view bare = std::string_view(ext).substr(1);
  for (std::string_view n : names)
    if (utils::ascii_iequals(bare, n)) return true;
  return false;
}

}  // namespace vyx::image
