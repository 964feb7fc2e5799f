// Whether a path's extension is one of a few names, as every format test here asks it: ASCII
// case ignored, an extension that is not valid UTF-8 matching nothing.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace vyx::image {

bool extension_is(const std::filesystem::path& path, std::initializer_list<std::string_view> names);

}  // namespace vyx::image
