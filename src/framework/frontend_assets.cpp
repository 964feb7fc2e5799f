/*
 * Finds the embedded file for a request path and unpacks it. lookup_asset normalises the path,
 * tries a few keys in order through find, and passes the first hit to brotli_decompress and
 * mime_for_path.
 */
#include "framework/frontend_assets.hpp"

#include <brotli/decode.h>

#include "framework/scheme.hpp"

namespace vyx::framework {

const FrontendAsset* FrontendAssets::find(std::string_view key) const {
  for (const auto& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("Brotli decoder could not be created");
  std::vector<std::uint8_t> out;
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::uint8_t buffer[65536];
  BrotliDecoderResult result;
  // The whole input is offered at once, so the loop continues only while the 64 KB output buffer
  // is too small; a 150 KB file takes three rounds. A request for more input means the stream is
  // cut short, and it ends as a failure below.
  do {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Released before the result is examined, so that both outcomes free the decoder.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("Corrupt embedded asset");
  return out;
}

std::string mime_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // above 127 can be. "JPG" then matches "jpg".
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> table[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},        {"ico", "image/x-icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"wasm", "application/wasm"},  {"txt", "text/plain"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},        {"mov", "video/quicktime"},
      {"heic", "image/heic"},       {"heif", "image/heif"},        {"tif", "image/tiff"},
      {"tiff", "image/tiff"},       {"bmp", "image/bmp"},          {"jxl", "image/jxl"},
      {"mp3", "audio/mpeg"},        {"pdf", "application/pdf"},
  };
  for (const auto& [e, m] : table)
    if (ext == e) return m;
  return "application/octet-stream";
}

Result<ServedAsset> lookup_asset(const FrontendAssets& assets, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  // "/settings" tries "/settings", "/settings.html", "/settings/index.html" and then
  // "/index.html", which lets the front end handle its own routes. The order matters: an exact
  // file wins over the fallback.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (const FrontendAsset* asset = assets.find(key)) {
      VYX_TRY(auto body, brotli_decompress(asset->data));
      // The MIME type comes from the key that matched, not from the request, so a missing "/a.js"
      // answered by the index is served as text/html.
      return ServedAsset{key, mime_for_path(key), std::move(body)};
    }
  }
  return failf("Asset not found: {}", path);
}

}  // namespace vyx::framework
