/*
 * Builds detail rows from a file's tags and from XMP text, and lays the rows of embedded packets
 * over those of the tags. The builders walk the same field vocabulary and key each row by its
 * field, which is what lets rows of different origin replace one another.
 */
#include "metadata/embedded/details_rows.hpp"

#include "metadata/xmp/vocabulary.hpp"
#include "t_utils/text.hpp"

namespace vyx::metadata {
namespace {

bool in_mode(const xmp::TextField& f, RowMode mode) {
  return mode == RowMode::details ? f.section != xmp::kSectionNone : f.view;
}

void keep_value(std::vector<std::string>& out, std::string_view v) {
  if (out.size() >= kMaxDetailValues) return;
  // Blank values and values with a NUL byte are dropped and use up none of the allowed places.
  // Trimming serves the test only; the kept text retains its outer spaces.
  if (utils::trim(v).empty() || v.find('\0') != std::string_view::npos) return;
  out.emplace_back(xmp::utf8_prefix(v, xmp::kMaxXmpTextChars));
}

}  // namespace

DetailRows collect_tag_values(const TagRecords& tags, RowMode mode) {
  DetailRows rows;
  for (const auto& f : xmp::kTextFields) {
    if (!in_mode(f, mode)) continue;
    const TagRecord* best = nullptr;
    int best_rank = 0;
    for (const auto& t : tags) {
      if (t.raw.is_bytes() || !f.matches_tag(t.name) || !xmp::group_allowed(f.rule, t.group0)) continue;
      int rank = xmp::group_rank(f.rule, t.group0);
      // The lowest rank wins, and the strict comparison keeps the first of equals: ranks 2, 1, 1
      // choose the second tag.
      if (!best || rank < best_rank) {
        best = &t;
        best_rank = rank;
      }
    }
    if (!best) continue;
    DetailValue v;
    if (best->raw.kind == TagValue::Kind::list) {
      for (const auto& item : best->raw.list) keep_value(v.values, item.text);
    } else {
      keep_value(v.values, best->printed);
    }
    // The choice of tag is final: if its values were all dropped the field gets no row, and
    // lower-placed tags are not tried.
    if (v.values.empty()) continue;
    v.source = best->group0 + ":" + best->name;
    rows.emplace(std::string(f.key), std::move(v));
  }
  return rows;
}

Result<DetailRows> sidecar_detail_values(std::string_view xmp_text) {
  VYX_TRY(xmp::XmpNode doc, xmp::parse_xmp(xmp_text));
  auto props = xmp::rdf_properties(doc);
  DetailRows rows;
  for (const auto& f : xmp::kTextFields) {
    if (!f.has_xmp()) continue;
    const xmp::XmpNode* p = xmp::find_property(props, f.xmp_ns, f.xmp_name);
    if (!p) continue;
    DetailValue v;
    v.values = xmp::xmp_container_items(*p);
    v.source = "Sidecar XMP:" + p->name;
    rows.emplace(std::string(f.key), std::move(v));
  }
  return rows;
}

void finish_detail_values(DetailRows& rows) {
  for (auto& [key, v] : rows) {
    if (v.values.size() > kMaxDetailValues) v.values.resize(kMaxDetailValues);
    // The prefix is a view into the same string, so only its length is used to cut the string in
    // place.
    for (auto& s : v.values) s.resize(xmp::utf8_prefix(s, xmp::kMaxXmpTextChars).size());
  }
}

void merge_embedded_packet_rows(DetailRows& rows, const std::vector<std::string>& packets) {
  constexpr std::string_view kSidecar = "Sidecar XMP";
  for (const auto& packet : packets) {
    auto from = sidecar_detail_values(packet);
    // A packet that does not parse is skipped, and the others still count.
    if (!from) continue;
    finish_detail_values(*from);
    for (auto& [key, v] : *from) {
      if (v.source.starts_with(kSidecar)) v.source = "Embedded XMP" + v.source.substr(kSidecar.size());
      // Later packets win: if a tag and two packets give the same field, the second packet's row
      // remains.
      rows.insert_or_assign(key, std::move(v));
    }
  }
}

}  // namespace vyx::metadata
