/*
 * Turns EXIF fields and numbers into the text columns of a file record, with an absent result
 * wherever there is nothing usable to show. Parsed fields go through format_exif_value and end in
 * clean_exif_text, apart from Flash, which becomes a fixed text. Plain numbers from the second
 * reader take their own formatters, which share number_text. The functions keep no state and can
 * be called in any order.
 */
#include "t_cmds/indexing/exif_text.hpp"

#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "t_utils/text.hpp"

namespace vyx::indexing {

namespace {

// A fixed ASCII set keeps the result independent of the locale, which std::isspace would not.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Shortest text of a number: "2.8", "50", "0.3".
std::string number_text(double v) {
  // fmt writes the shortest digits that read back as the same value; a trailing ".0" is cut, so
  // "50.0" becomes "50".
  std::string s = fmt::format("{}", v);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

enum class Match { prefix, contains };
// Patterns must be upper case, because the model text is folded to upper case before it is
// compared.
struct LensRow {
  std::string_view pattern;
  Match match;
  std::string_view maker;
};

// Tried strictly in this order: "RF-S" before "RF", the Panasonic "LEICA D…" before "LEICA".
constexpr LensRow kLensMakers[] = {
    {"CANON", Match::prefix, "Canon"},       {"CN-E", Match::prefix, "Canon"},
    {"TS-E", Match::prefix, "Canon"},        {"MP-E", Match::prefix, "Canon"},
    {"RF-S", Match::prefix, "Canon"},        {"RF", Match::prefix, "Canon"},
    {"EF-S", Match::prefix, "Canon"},        {"EF-M", Match::prefix, "Canon"},
    {"EF", Match::prefix, "Canon"},          {"NIKKOR", Match::contains, "Nikon"},
    {"SONY", Match::prefix, "Sony"},         {"SEL", Match::prefix, "Sony"},
    {"FE ", Match::prefix, "Sony"},          {"E ", Match::prefix, "Sony"},
    {"E PZ ", Match::prefix, "Sony"},        {"FUJINON", Match::prefix, "Fujifilm"},
    {"XF", Match::prefix, "Fujifilm"},       {"XC", Match::prefix, "Fujifilm"},
    {"GF", Match::prefix, "Fujifilm"},       {"LUMIX", Match::prefix, "Panasonic"},
    {"LEICA DG", Match::prefix, "Panasonic"}, {"LEICA D", Match::prefix, "Panasonic"},
    {"LEICA", Match::prefix, "Leica"},       {"TAMRON", Match::prefix, "Tamron"},
    {" DI III-A", Match::contains, "Tamron"}, {" DI III", Match::contains, "Tamron"},
    {" DI II", Match::contains, "Tamron"},   {" DI ", Match::contains, "Tamron"},
    {"SIGMA", Match::prefix, "Sigma"},       {"TOKINA", Match::prefix, "Tokina"},
    {"AT-X", Match::prefix, "Tokina"},       {"SAMYANG", Match::prefix, "Samyang"},
    {"ROKINON", Match::prefix, "Samyang"},   {"VOIGTLANDER", Match::prefix, "Voigtlander"},
    {"TTARTISAN", Match::prefix, "TTArtisan"}, {"7ARTISANS", Match::prefix, "7Artisans"},
    {"VILTROX", Match::prefix, "Viltrox"},
};

}  // namespace

OptText clean_exif_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // White space is only remembered here and written before the next kept character, so none
  // appears at either end. Quotes leave the flag alone: a, space, quote, space, b gives "a b".
  bool pending_space = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\'') continue;
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(ch);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

OptText format_exif_value(const ParsedExif& exif, std::uint16_t tag, ExifDir dir) {
  const ExifField* field = exif.find(tag, dir);
  if (!field) return std::nullopt;
  if (tag == kTagFlash && dir == ExifDir::exif) {
    if (field->numbers.empty()) return std::nullopt;
    // Bit 0 of the Flash value tells whether it fired; the other bits describe mode and return
    // light. 25 gives "Fired" and 24 "Not fired".
    return (static_cast<std::int64_t>(field->numbers[0]) & 1) ? "Fired" : "Not fired";
  }
  if (field->ascii) {
    std::string bytes;
    // Several strings are joined with no separator, since the NULs between them are dropped.
    for (const std::string& s : field->strings)
      for (char c : s)
        if (c != '\0') bytes.push_back(c);
    return clean_exif_text(utils::utf8_lossy(bytes));
  }
  return clean_exif_text(field->display);
}

// The text is trimmed, its white space collapsed and its letters raised before the table is tried,
// so " fe  24-70mm" becomes "FE 24-70MM" and matches "FE " for Sony.
OptText lens_maker_from_model(std::string_view lens_model) {
  std::string text;
  for (char ch : utils::trim(lens_model)) {
    char c = (ch == '\t' || ch == '\n' || ch == '\r') ? ' ' : ch;
    if (c == ' ' && !text.empty() && text.back() == ' ') continue;
    text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  for (const LensRow& row : kLensMakers) {
    const bool hit = row.match == Match::prefix ? text.starts_with(row.pattern)
                                                : text.find(row.pattern) != std::string::npos;
    if (hit) return std::string(row.maker);
  }
  return std::nullopt;
}

OptText exposure_time_text(std::optional<double> seconds) {
  // Rejecting zero here also keeps the division below valid. 0.005 becomes "1/200 s" and 2.5
  // becomes "2.5 s".
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  if (*seconds < 1) return fmt::format("1/{} s", number_text(std::round(1.0 / *seconds)));
  return fmt::format("{} s", number_text(*seconds));
}

OptText f_number_text(std::optional<double> f) {
  if (!f || !std::isfinite(*f)) return std::nullopt;
  return fmt::format("f/{}", number_text(*f));
}

OptText focal_length_text(std::optional<double> mm) {
  if (!mm || !std::isfinite(*mm)) return std::nullopt;
  return fmt::format("{} mm", number_text(*mm));
}

}  // namespace vyx::indexing
