// The rows of the metadata panel (title, creator, flash, direction...), each with its values
// and where they came from, filled from tag records or from XMP text. The same table gives the
// embedded view its text fields.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "metadata/tag_record.hpp"

namespace vyx::metadata {

struct DetailValue {
  std::vector<std::string> values;
  std::string source;  // "EXIF:Flash", "Sidecar XMP:title", "Embedded XMP:title"
  bool operator==(const DetailValue&) const = default;
};

// Row key -> value, keys in ascending byte order.
using DetailRows = std::map<std::string, DetailValue, std::less<>>;

inline constexpr std::size_t kMaxDetailValues = 64;

enum class RowMode {
  details,  // the rows that belong to a section (the first 19)
  view,     // the rows the embedded view uses
};

DetailRows collect_tag_values(const TagRecords& tags, RowMode mode);
// The ten rows that have an XMP property, from XMP text; the parser's message on failure.
Result<DetailRows> sidecar_detail_values(std::string_view xmp_text);
// At most 64 values per row, each cut to 32,768 characters.
void finish_detail_values(DetailRows& rows);
// Rows of the file's own packets over `rows` ("Embedded XMP:..."), each packet's rows replacing
// earlier ones; packets that do not parse add nothing.
void merge_embedded_packet_rows(DetailRows& rows, const std::vector<std::string>& packets);

}  // namespace vyx::metadata
