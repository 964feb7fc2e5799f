// The names a renamed file may get, and the canonical paths plans compare. The rules are those
// of the strictest file system a library may live on (an exFAT card, a Windows share), so that a
// name made here can be copied anywhere.
#include <cerrno>
#include <cstdlib>

#include "t_batch_rename/batch_rename.hpp"
#include "t_utils/text.hpp"

namespace vyx::batch_rename {

namespace {

constexpr std::string_view kInvalidName = "Enter a valid file name without path separators or trailing spaces/dots.";

// The code points of valid UTF-8 text; none for invalid text.
std::optional<std::vector<char32_t>> code_points(std::string_view s) {
  if (!utils::is_valid_utf8(s)) return std::nullopt;
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool forbidden(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos;
}

}  // namespace

Status validate_file_name(std::string_view name) {
  if (utils::trim(name).empty() || name.back() == ' ' || name.back() == '.') return fail(std::string(kInvalidName));
  auto points = code_points(name);
  if (!points) return fail(std::string(kInvalidName));
  for (char32_t c : *points)
    if (forbidden(c)) return fail(std::string(kInvalidName));
  const std::string device = utils::ascii_lower(name.substr(0, name.find('.')));
  const bool numbered = device.size() == 4 && (device.starts_with("com") || device.starts_with("lpt")) &&
                        device[3] >= '1' && device[3] <= '9';
  if (device == "con" || device == "prn" || device == "aux" || device == "nul" || numbered)
    return failf("Reserved file name: {}", name);
  std::size_t utf16 = 0;
  for (char32_t c : *points) utf16 += c >= 0x10000 ? 2 : 1;
  if (name.size() > 255 || utf16 > 255) return fail("The generated file name is too long.");
  return ok();
}

Result<fs::path> canonical_file_path(const fs::path& path, CanonicalParentCache& cache) {
  if (!path.has_parent_path()) return fail("File has no parent directory");
  const fs::path parent = path.parent_path();
  auto it = cache.find(parent);
  if (it == cache.end()) {
    std::error_code ec;
    fs::path resolved = fs::canonical(parent, ec);
    if (ec) return fail(ec.message());
    it = cache.emplace(parent, std::move(resolved)).first;
  }
  if (!path.has_filename()) return fail("File has no name");
  return it->second / path.filename();
}

}  // namespace vyx::batch_rename
