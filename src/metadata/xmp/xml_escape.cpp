/*
 * Replaces the five characters that XML reserves with entity references and copies every other
 * byte unchanged, so UTF-8 sequences pass through whole and the result is never shorter than the
 * input.
 */
#include "metadata/xmp/xml_escape.hpp"

namespace vyx::xmp {

void xml_escape_append(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  xml_escape_append(text, out);
  return out;
}

}  // namespace vyx::xmp
