// One metadata tag as the embedded metadata reader yields it: the tag name, its groups (general
// "EXIF", "XMP", "IPTC", "MakerNotes", "Composite", "ICC_Profile", "PNG", "File"...; specific
// such as "IFD0" or "XMP-dc"; and "Main" for the main document), the raw value and the printed
// (human-readable) text. Keyword walkers, the details rows and the view builder read these.
#pragma once
#include <string>
#include <vector>

namespace vyx::metadata {

struct TagValue {
  enum class Kind { text, bytes, list, scalar };
  Kind kind = Kind::text;
  std::string text;            // text; a scalar's text form; byte data as bytes
  std::vector<TagValue> list;  // the items of a list

  static TagValue make_text(std::string t) { return TagValue{Kind::text, std::move(t), {}}; }
  static TagValue make_bytes(std::string b) { return TagValue{Kind::bytes, std::move(b), {}}; }
  static TagValue make_scalar(std::string t) { return TagValue{Kind::scalar, std::move(t), {}}; }
  static TagValue make_list(std::vector<TagValue> items) { return TagValue{Kind::list, {}, std::move(items)}; }
  bool is_bytes() const { return kind == Kind::bytes; }
};

struct TagRecord {
  std::string name;
  std::string group0;  // family 0
  std::string group1;  // family 1
  std::string group3 = "Main";
  TagValue raw;
  std::string printed;
};

using TagRecords = std::vector<TagRecord>;

}  // namespace vyx::metadata
