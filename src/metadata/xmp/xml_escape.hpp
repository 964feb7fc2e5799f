// Text made safe for XML character data and attribute values (either quote).
#pragma once
#include <string>
#include <string_view>

namespace vyx::xmp {

void xml_escape_append(std::string_view text, std::string& out);
std::string xml_escape(std::string_view text);

}  // namespace vyx::xmp
