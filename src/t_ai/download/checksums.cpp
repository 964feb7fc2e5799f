// The checksum file of the release. A checksum downloaded beside the files proves only that
// they arrived whole, not that they are the maker's, and the files then reach two large
// parsers (ONNX Runtime, the tokenizer reader): so the file itself must carry a valid minisign
// signature under the program's update key, or repeat the checksums the build pins, before any
// of its lines is believed.
#include "t_ai/download/checksums.hpp"

#include <span>
#include <vector>

#include "core/base64.hpp"
#include "t_utils/text.hpp"

namespace vyx::ai::download {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::vector<std::string_view> split_space(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  return parts;
}

}  // namespace

Result<std::string> checksum_for(std::string_view text, std::string_view file_name) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    auto parts = split_space(line);
    if (parts.empty()) continue;
    if (parts.size() != 2 || !is_hex_digest(parts[0])) return fail("Invalid multilingual model checksum file");
    std::string_view name = parts[1];
    while (name.starts_with('*')) name.remove_prefix(1);
    if (name == file_name) return utils::ascii_lower(parts[0]);
  }
  return failf("Checksum file is missing {}", file_name);
}

Status check_checksum_source(const DownloadSettings& settings, std::string_view checksums,
                             const std::optional<std::string>& signature) {
  const bool pinned = settings.pinned_model && settings.pinned_tokenizer;
  const bool keyed = !settings.signing_key.empty() && settings.check_signature;
  if (!pinned && !keyed) return fail("no signing key or pinned checksums are configured");
  if (keyed) {
    if (!signature) return fail("the checksum file is not signed");
    std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(checksums.data()), checksums.size());
    if (auto valid = settings.check_signature(settings.signing_key, base64_encode(*signature), data); !valid)
      return failf("bad checksum file signature: {}", valid.error());
  }
  return ok();
}

Status check_pins(const DownloadSettings& settings, std::string_view model_sha256, std::string_view tokenizer_sha256) {
  if (!settings.pinned_model || !settings.pinned_tokenizer) return ok();
  if (utils::ascii_lower(settings.pinned_model->sha256) != model_sha256)
    return fail("the checksum of text_model.onnx differs from the pinned one");
  if (utils::ascii_lower(settings.pinned_tokenizer->sha256) != tokenizer_sha256)
    return fail("the checksum of tokenizer.json differs from the pinned one");
  return ok();
}

}  // namespace vyx::ai::download
