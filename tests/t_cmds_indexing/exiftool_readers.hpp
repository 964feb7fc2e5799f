// Readers for tests, backed by exiftool: one run over a fixture folder gives every file's EXIF
// fields, dimensions and XMP date, so the file-record rules can be checked on real files before
// the program's own readers are installed. Byte-level slots stay unbound.
#pragma once
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "core/json.hpp"

#include "t_cmds/indexing/file_readers.hpp"

namespace vyx::testing_indexing {

// exiftool's JSON list of every file's tags in `dir` (empty when it cannot run).
inline std::string exiftool_json(const std::filesystem::path& dir) {
  // -G0 prefixes each tag with its group, as in "EXIF:Make", which the lookups below rely on, and
  // -n gives raw numbers in place of descriptions, so Orientation arrives as 6 and not as text.
  const std::string command = "exiftool -q -j -n -G0 '" + dir.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// That list by file path.
inline std::map<std::string, nlohmann::json> exiftool_tags(const std::string& json_list) {
  std::map<std::string, nlohmann::json> tags;
  // Empty or broken output is no array and yields an empty map, so the path-based lookups below
  // then find no file.
  auto all = json::parse_value_or_discarded(json_list);
  if (!all.is_array()) return tags;
  // The key is the path as exiftool prints it, built on the folder it was given, so readers must
  // be asked with the same spelling of that folder.
  for (auto& entry : all) tags[entry["SourceFile"].get<std::string>()] = entry;
  return tags;
}

// Readers answering from `json_list` (exiftool_json of the folder the tests read).
inline indexing::FileReaders exiftool_readers(const std::string& json_list) {
  using namespace indexing;
  // Shared by the lambdas that look files up, so the parsed tags outlive this function and are not
  // copied per reader. The pointers that find returns stay valid as long as one of those lambdas
  // does.
  auto tags = std::make_shared<std::map<std::string, nlohmann::json>>(exiftool_tags(json_list));
  auto find = [tags](const std::string& path) -> const nlohmann::json* {
    auto it = tags->find(path);
    return it == tags->end() ? nullptr : &it->second;
  };
  // The group of a size tag depends on the format, such as "File:ImageWidth" for JPEG and
  // "PNG:ImageWidth" for PNG. The colon in the suffix keeps "EXIF:ExifImageWidth" from matching;
  // the first match in key order wins.
  auto any_group = [](const nlohmann::json& j, const std::string& name) -> const nlohmann::json* {
    for (auto it = j.begin(); it != j.end(); ++it)
      if (it.key().ends_with(":" + name)) return &it.value();
    return nullptr;
  };
  FileReaders r;
  r.read_image_dimensions = [find, any_group](const std::string& path) -> Result<Dimensions> {
    const nlohmann::json* j = find(path);
    if (!j) return fail("unreadable image");
    auto* w = any_group(*j, "ImageWidth");
    auto* h = any_group(*j, "ImageHeight");
    if (!w || !h) return fail("no dimensions");
    // Sizes are passed on as tagged, with no swap for a rotated orientation.
    return Dimensions{w->get<std::uint32_t>(), h->get<std::uint32_t>()};
  };
  r.read_file_exif = [find](const std::string& path) -> std::optional<ParsedExif> {
    const nlohmann::json* j = find(path);
    if (!j) return std::nullopt;
    ParsedExif exif;
    // Each exiftool name is paired with the directory and tag number under which the record code
    // looks the field up.
    const std::pair<const char*, std::pair<ExifDir, std::uint16_t>> ascii[] = {
        {"EXIF:Make", {ExifDir::main, 271}},          {"EXIF:Model", {ExifDir::main, 272}},
        {"EXIF:LensModel", {ExifDir::exif, 42036}},   {"EXIF:LensMake", {ExifDir::exif, 42035}},
        {"EXIF:DateTimeOriginal", {ExifDir::exif, 36867}}};
    for (const auto& [key, where] : ascii)
      if (j->contains(key)) exif.fields[where] = ExifField{true, {(*j)[key].get<std::string>()}, "", {}};
    // Orientation goes into the numeric list, with the flag false, where the text fields above use
    // true and a list of strings.
    if (j->contains("EXIF:Orientation"))
      exif.fields[{ExifDir::main, 274}] = ExifField{false, {}, "", {(*j)["EXIF:Orientation"].get<double>()}};
    // A listed file with none of these tags answers the same as an unlisted one.
    if (exif.fields.empty()) return std::nullopt;
    return exif;
  };
  // An unlisted file is an error, but a listed one without an XMP date succeeds with date_text
  // left unset.
  r.read_embedded_metadata = [find](const std::string& path) -> Result<EmbeddedMetadata> {
    const nlohmann::json* j = find(path);
    if (!j) return fail("Metadata source is not a regular file");
    EmbeddedMetadata m;
    if (j->contains("XMP:DateTimeOriginal")) m.date_text = (*j)["XMP:DateTimeOriginal"].get<std::string>();
    return m;
  };
  // Each length test comes before the indexing, so a short or empty lead is no label. TIFF is told
  // by its doubled byte-order letter, "II" or "MM".
  r.detect_format_label = [](Bytes lead, std::int64_t) -> OptText {
    if (lead.size() >= 2 && lead[0] == 0xFF && lead[1] == 0xD8) return "JPEG";
    if (lead.size() >= 4 && lead[0] == 0x89 && lead[1] == 'P') return "PNG";
    if (lead.size() >= 4 && (lead[0] == 'I' || lead[0] == 'M') && lead[1] == lead[0]) return "TIFF";
    return std::nullopt;
  };
  r.detect_motion_photo = [](const std::string&) -> std::optional<std::uint64_t> { return std::nullopt; };
  // Fails for every path without running ffprobe, so tests can expect a fixed message.
  r.probe_media_blocking = [](const std::string& path) -> Result<VideoProbe> {
    return failf("ffprobe failed for {}: Invalid data found when processing input", path);
  };
  return r;
}

}  // namespace vyx::testing_indexing
