// The embedded metadata view: what a media file says about itself (camera, lens, capture date,
// position, titles, description, keywords, rating, culling, favourite, colour profile, bit
// depth) from its EXIF, IPTC, XMP, maker notes, ICC profile and format fields.
//
//   read_embedded_metadata(path)        the view of a file, or a message (callers that only
//                                       enrich a record go on with an empty view)
//   file_metadata_view(content, tags)   the view from a file's bytes and its tag records
//   metadata_source_name(...)           the tag source of a keyword the import creates
//
// Reads run on the calling thread; each thread keeps its reader configuration and the last
// view it built (an unchanged file read twice in a row is read once).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "metadata/tag_record.hpp"

namespace vyx::metadata {

struct EmbeddedMetadataView {
  std::optional<double> latitude, longitude;  // degrees, south and west negative
  std::optional<double> altitude;             // never filled here (the EXIF GPS scan gives it)
  std::optional<std::string> title, headline;
  std::optional<std::string> make, model;
  std::optional<std::string> creator, copyright, description, software;
  std::optional<std::string> icc_profile;  // the ICC profile's description
  std::optional<std::string> color_space;
  std::optional<std::string> lens_make, lens_model;
  std::optional<std::string> date_time_original;  // as the file gives it
  std::optional<std::vector<std::string>> keywords;               // paths, levels joined by "|"
  std::optional<std::vector<std::string>> hierarchical_keywords;  // from the hierarchical sources
  std::optional<std::string> comments;
  std::optional<std::int32_t> rating;   // 0..5
  std::optional<std::int32_t> culling;  // 0 unreviewed, 1 pick, 2 reject
  std::optional<bool> favorite;
  std::optional<std::uint16_t> bit_depth;  // 1..64

  bool operator==(const EmbeddedMetadataView&) const = default;
};

inline constexpr std::string_view kNotRegularFile = "Metadata source is not a regular file";

Result<EmbeddedMetadataView> read_embedded_metadata(const std::filesystem::path& path);

EmbeddedMetadataView file_metadata_view(std::string_view content, const TagRecords& tags);

// For the source "embedded_metadata": the keyword keeps it when the view carried it (in
// `keywords` ignoring ASCII case, trimmed, or in `hierarchical_keywords` exactly), else it is
// "system_metadata". Other sources are returned unchanged.
std::string metadata_source_name(std::string_view source, const std::optional<std::vector<std::string>>& keywords,
                                 const std::optional<std::vector<std::string>>& hierarchical,
                                 std::string_view keyword);

}  // namespace vyx::metadata
