// Records to areas. Values are read from maker-note records only; the camera's make, model
// and orientation from IFD0.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "t_af_area/af_area.hpp"
#include "t_utils/text.hpp"

namespace vyx::af {
namespace {

using metadata::TagRecord;
using metadata::TagRecords;
using metadata::TagValue;

// A record's value as text: a list's items separated by blanks.
std::string af_value_text(const TagRecord& r) {
  if (r.raw.kind != TagValue::Kind::list) return r.raw.text;
  std::string out;
  for (const auto& item : r.raw.list) {
    if (!out.empty()) out += ' ';
    out += item.text;
  }
  return out;
}

// The pieces between commas and Unicode white space, empty ones dropped.
std::vector<std::string> af_value_pieces(std::string_view text) {
  // In "10, 20" the comma at 2 cuts "10" and moves the start to 3; the blank at 3 ends an empty
  // piece, which is dropped; the final cut gives "20".
  std::vector<std::string> pieces;
  std::size_t start = 0, i = 0;
  auto cut = [&](std::size_t end) {
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 character, so that white space of several bytes,
    // such as U+3000, is tested whole.
    const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // A character cut off by the end of the text comes out shorter, so stepping by its size never
    // passes the end.
    const std::string_view ch = text.substr(i, len);
    if (ch == "," || utils::trim(ch).empty()) {
      cut(i);
      start = i + ch.size();
    }
    i += ch.size();
  }
  cut(text.size());
  return pieces;
}

std::optional<double> parse_af_double(std::string_view s) {
  double v = 0;
  // from_chars refuses a leading plus sign, and the whole piece must be consumed: +12.5 gives
  // 12.5, while 12px gives none.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps a reference to the records, and find returns a pointer into them, so they must outlive
// both. With duplicate names the first maker-note record wins.
class MakerValues {
 public:
  explicit MakerValues(const TagRecords& records) : records_(records) {}

  const TagRecord* find(std::string_view name) const {
    for (const auto& r : records_)
      if (r.group0 == "MakerNotes" && r.name == name) return &r;
    return nullptr;
  }
  std::optional<std::string> text(std::string_view name) const {
    const TagRecord* r = find(name);
    if (!r) return std::nullopt;
    return af_value_text(*r);
  }
  std::vector<double> numbers(std::string_view name) const {
    std::vector<double> out;
    if (auto t = text(name))
      for (const auto& p : af_value_pieces(*t))
        if (auto v = parse_af_double(p)) out.push_back(*v);
    return out;
  }
  std::optional<double> number(std::string_view name) const {
    auto n = numbers(name);
    if (n.empty()) return std::nullopt;
    return n.front();
  }
  std::vector<std::uint64_t> indexes(std::string_view name) const {
    auto t = text(name);
    if (!t) return {};
    std::string_view trimmed = utils::trim(*t);
    if (trimmed == "(none)" || trimmed == "None") return {};
    std::vector<std::uint64_t> out;
    for (const auto& p : af_value_pieces(*t)) {
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
      // One piece that is not a whole number empties the entire list, unlike in numbers, which
      // skips it. "-1" fails too, because the target is unsigned.
      if (ec != std::errc() || end != p.data() + p.size()) return {};
      out.push_back(v);
    }
    return out;
  }

 private:
  const TagRecords& records_;
};

const TagRecord* ifd0_record(const TagRecords& records, std::string_view name) {
  for (const auto& r : records)
    if (r.group1 == "IFD0" && r.name == name) return &r;
  return nullptr;
}

bool is_canon(const TagRecords& records) {
  // The make must equal Canon after trimming; failing that, a maker-note group beginning with
  // Canon is enough.
  if (const TagRecord* make = ifd0_record(records, "Make"); make && utils::ascii_iequals(utils::trim(make->raw.text), "Canon"))
    return true;
  return std::any_of(records.begin(), records.end(),
                     [](const TagRecord& r) { return r.group0 == "MakerNotes" && r.group1.starts_with("Canon"); });
}

bool is_nikon(const TagRecords& records) {
  for (const auto& r : records) {
    // A prefix is enough here, so "NIKON CORPORATION" matches, and the make may come from a group
    // other than IFD0.
    if (r.name == "Make" && utils::ascii_lower(af_value_text(r)).starts_with("nikon")) return true;
    if (r.group1.starts_with("Nikon")) return true;
  }
  return false;
}

std::int64_t ifd0_orientation(const TagRecords& records) {
  const TagRecord* r = ifd0_record(records, "Orientation");
  if (!r) return 1;
  std::int64_t v = 0;
  const std::string t = af_value_text(*r);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Text that is not a plain number, or lies outside the EXIF range 1 to 8, counts as 1, which
  // leaves the image unturned.
  if (ec != std::errc() || end != t.data() + t.size() || v < 1 || v > 8) return 1;
  return v;
}

std::optional<bool> focus_result(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "Focus" || *text == "In Focus") return true;
  if (*text == "Out of Focus" || *text == "Not in Focus") return false;
  // Other wording stays not said instead of counting as out of focus.
  return std::nullopt;
}

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t i) {
  return std::find(list.begin(), list.end(), i) != list.end();
}

void add_area(std::vector<AfArea>& out, double x, double y, double w, double h, std::optional<bool> focused,
              std::int64_t orientation) {
  if (auto a = orient_normalized_rect(x, y, w, h, focused, orientation)) out.push_back(*a);
}

// The Canon-style values: one area with its centre in pixels, and several with centres as
// offsets from the image centre.
void canon_style_areas(const TagRecords& records, std::vector<AfArea>& out) {
  const MakerValues v(records);
  const bool canon = is_canon(records);
  const TagRecord* model = ifd0_record(records, "Model");
  const bool eos_5d = canon && model && utils::ascii_iequals(utils::trim(model->raw.text), "Canon EOS 5D");
  const auto W = v.number(eos_5d ? "CanonImageWidth" : "AFImageWidth");
  const auto H = v.number(eos_5d ? "CanonImageHeight" : "AFImageHeight");
  // Written as a negated comparison so that NaN, which from_chars can parse, is refused along with
  // zero before the divisions below.
  if (!W || !H || !(*W > 0) || !(*H > 0)) return;
  const std::int64_t orientation = ifd0_orientation(records);

  if (v.text("AFCoordinatesAvailable") == "Yes") {
    const auto X = v.number("AFAreaXPosition"), Y = v.number("AFAreaYPosition");
    const auto w = v.number("AFAreaWidth"), h = v.number("AFAreaHeight");
    // The centre becomes the top-left corner in fractions: X 2000 and w 400 in a width of 4000
    // give x 0.45 and width 0.1.
    if (X && Y && w && h)
      add_area(out, (*X - *w / 2) / *W, (*Y - *h / 2) / *H, *w / *W, *h / *H, focus_result(v.text("FocusResult")),
               orientation);
  }

  // Offsets from the centre, upwards positive, except on Canon's compact cameras.
  const auto camera = v.text("CameraType");
  // Image y grows downwards, so upward offsets are negated. With H 3000, offset 600 and height
  // 300, -1 gives (-600 - 150) / 3000 + 0.5 = 0.25, above the middle; 1 gives 0.65.
  const double k = canon && camera && utils::ascii_iequals(*camera, "Compact") ? 1.0 : -1.0;
  const auto xs = v.numbers("AFAreaXPositions"), ys = v.numbers("AFAreaYPositions");
  const auto widths = v.numbers("AFAreaWidths"), heights = v.numbers("AFAreaHeights");
  const auto in_focus = v.indexes("AFPointsInFocus"), selected = v.indexes("AFPointsSelected");
  const auto one_w = v.number("AFAreaWidth"), one_h = v.number("AFAreaHeight");
  for (std::size_t i = 0; i < xs.size() && i < ys.size() && i < kMaxAfPoints; ++i) {
    // A point neither in focus nor selected is skipped; one that is selected but not in focus is
    // kept with its focus not said.
    const bool focused = contains(in_focus, i);
    if (!focused && !contains(selected, i)) continue;
    // A point beyond the end of a size list takes the single-area size; if that is absent too, the
    // point is skipped.
    const std::optional<double> w = i < widths.size() ? std::optional(widths[i]) : one_w;
    const std::optional<double> h = i < heights.size() ? std::optional(heights[i]) : one_h;
    if (!w || !h) continue;
    add_area(out, (xs[i] - *w / 2) / *W + 0.5, (k * ys[i] - *h / 2) / *H + 0.5, *w / *W, *h / *H,
             focused ? std::optional(true) : std::nullopt, orientation);
  }
}

}  // namespace

std::vector<AfArea> af_areas_from_records(const TagRecords& records, const MakerNoteSource& maker_note) {
  std::vector<AfArea> out;
  canon_style_areas(records, out);
  // Nikon's maker note is consulted only when the Canon-style values gave no area.
  if (!out.empty() || !is_nikon(records)) return out;
  for (const auto& r : records) {
    const std::string t = af_value_text(r);
    // Another version, or coordinates marked unavailable, ends the search before the maker note is
    // fetched; if neither record is present, the note is still tried.
    if (r.name == "AFInfo2Version" && t != "0400" && t != "0401" && t != "0402") return {};
    if (r.name == "AFCoordinatesAvailable" && t == "No") return {};
  }
  // Calling an empty std::function throws, hence this test before the call.
  if (!maker_note) return {};
  auto note = maker_note();
  if (!note) return {};
  return nikon_af_areas(note->bytes, note->orientation);
}

}  // namespace vyx::af
