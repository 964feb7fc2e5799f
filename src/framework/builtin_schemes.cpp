/*
 * Turns a request path into a response, either from the embedded table by way of lookup_asset or
 * from a disk file that the scope allows, with each failure becoming a short text answer.
 */
#include "framework/builtin_schemes.hpp"

#include <fstream>
#include <iterator>

namespace vyx::framework {

SchemeResponse serve_app_path(const FrontendAssets* assets, std::string_view path) {
  if (!assets) return SchemeResponse::text(404, "no front end");
  auto served = lookup_asset(*assets, path);
  if (!served) return SchemeResponse::text(404, served.error());
  auto response = SchemeResponse::bytes(served->mime, std::move(served->body));
  response.set_header("Cache-Control", "no-cache");
  return response;
}

// Slashes before the encoded path are dropped first: "/%2Fhome%2Fa.png" becomes "%2Fhome%2Fa.png"
// and decodes to "/home/a.png".
SchemeResponse serve_asset_path(const AssetScope& scope, std::string_view encoded) {
  while (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  std::string path = percent_decode(encoded);
  // The scope judges the decoded text, the same string that is opened below. A NUL is refused
  // because the system's open would stop at it and see a shorter path than the one judged.
  if (path.empty() || path.find('\0') != std::string::npos || !scope.is_allowed(path))
    return SchemeResponse::text(403, "asset path is not allowed by the scope");
  std::ifstream in(path, std::ios::binary);
  if (!in) return SchemeResponse::text(404, "asset not found");
  std::vector<std::uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return SchemeResponse::text(404, "asset not found");
  auto response = SchemeResponse::bytes(mime_for_path(path), std::move(body));
  response.set_header("Access-Control-Allow-Origin", "*");
  return response;
}

}  // namespace vyx::framework
