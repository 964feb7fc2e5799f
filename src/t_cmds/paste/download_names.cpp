/*
 * Derives a plain file name for a download from response headers and URLs. Each source is cut down
 * to a candidate by text splitting, percent-decoded where its format calls for it, and then passed
 * through sanitize_download_name, which either returns a name or refuses. A refusal is an empty
 * optional, and the callers use it to fall through to the next source. The functions share no
 * state.
 */
#include "t_cmds/paste/download_names.hpp"

#include <charconv>

#include "t_utils/text.hpp"

namespace vyx::paste {
namespace {

// Two characters read whole as an unsigned hexadecimal number, a leading "+" allowed.
std::optional<unsigned char> escape_byte(std::string_view two) {
  // std::from_chars accepts no leading "+", so it is removed by hand.
  if (two.front() == '+') two.remove_prefix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(two.data(), two.data() + two.size(), value, 16);
  // Both characters must be consumed: "4G" parses as 4 but stops at the "G", so it is refused and
  // the "%" stays literal.
  if (ec != std::errc() || end != two.data() + two.size()) return std::nullopt;
  return static_cast<unsigned char>(value);
}

std::string_view unquote(std::string_view v) {
  v = utils::trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the "%" is at index 1 and 1 + 2 is not below
    // 3, so it is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      if (auto byte = escape_byte(text.substr(i + 1, 2))) {
        out.push_back(static_cast<char>(*byte));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  // The fallback covers the whole text, not just the bad escape: "%41%FF" comes back as it was,
  // not as "A%FF".
  return utils::is_valid_utf8(out) ? out : std::string(text);
}

std::optional<std::string> sanitize_download_name(std::string_view name) {
  std::string slashed(name);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string_view rest = slashed;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Keeps what follows the last separator: "C:\pics\a.jpg" has become "C:/pics/a.jpg" and gives
  // "a.jpg".
  if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
  if (rest.empty() || rest == ".." || rest == "." || !utils::is_valid_utf8(rest)) return std::nullopt;
  // A bare drive ("C:") names no file either.
  if (rest.size() == 2 && rest[1] == ':' && ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z')) return std::nullopt;
  std::string_view trimmed = utils::trim(rest);
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> file_name_from_url(std::string_view url) {
  url = url.substr(0, url.find('?'));
  url = url.substr(0, url.find('#'));
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) url = url.substr(slash + 1);
  // Decoding comes after the split, so an escaped slash can bring a new separator; the sanitizer
  // splits again, and "a%2Fb.png" gives "b.png".
  return sanitize_download_name(percent_decode_lossy(url));
}

std::optional<std::string> name_from_content_disposition(std::string_view value) {
  std::optional<std::string_view> extended, plain;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    std::string_view part = utils::trim(value.substr(start, end == std::string_view::npos ? end : end - start));
    if (auto eq = part.find('='); eq != std::string_view::npos) {
      std::string_view key = utils::trim(part.substr(0, eq));
      std::string_view v = part.substr(eq + 1);
      // The first occurrence of each parameter wins; later duplicates are ignored.
      if (!extended && utils::ascii_iequals(key, "filename*")) extended = v;
      if (!plain && utils::ascii_iequals(key, "filename")) plain = v;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (extended) {
    std::string_view v = unquote(*extended);
    // Skips the charset and language: "UTF-8''a%20b.png" leaves "a%20b.png", which decodes to "a
    // b.png". The charset is not looked at. If this name is refused, the plain parameter gets its
    // turn.
    if (auto mark = v.find("''"); mark != std::string_view::npos) v = v.substr(mark + 2);
    if (auto name = sanitize_download_name(percent_decode_lossy(v))) return name;
  }
  // The plain form is not percent-decoded, so a "%20" in it stays in the name.
  if (plain) return sanitize_download_name(unquote(*plain));
  return std::nullopt;
}

std::optional<std::string> suggested_download_name(const std::optional<std::string>& content_disposition,
                                                   std::string_view final_url, std::string_view requested_url) {
  if (content_disposition)
    if (auto name = name_from_content_disposition(*content_disposition)) return name;
  if (auto name = file_name_from_url(final_url)) return name;
  return file_name_from_url(requested_url);
}

}  // namespace vyx::paste
