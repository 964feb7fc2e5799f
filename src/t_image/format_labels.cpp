// Format labels from file heads and extensions, and the extension display names.
#include "t_image/format_labels.hpp"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "t_utils/text.hpp"

namespace vyx::image {
namespace {

// The display names, by lower-case extension.
constexpr std::pair<std::string_view, std::string_view> kDisplayNames[] = {
    {"3fr", "Hasselblad RAW"}, {"3gp", "3GPP Multimedia"}, {"af", "Affinity Document"},
    {"afdesign", "Affinity Document"}, {"afphoto", "Affinity Document"}, {"afpub", "Affinity Document"},
    {"arw", "Sony Alpha RAW"}, {"asf", "Advanced Systems Format"}, {"avi", "Audio Video Interleave"},
    {"avif", "AV1 Image File Format"}, {"bmp", "Bitmap Image File"}, {"cr2", "Canon RAW 2"},
    {"cr3", "Canon RAW 3"}, {"crw", "Canon RAW"}, {"dcr", "Kodak RAW"}, {"dds", "DirectDraw Surface"},
    {"dng", "Digital Negative"}, {"dpx", "Digital Picture Exchange"}, {"erf", "Epson RAW"},
    {"exr", "OpenEXR High Dynamic Range Image"}, {"flv", "Flash Video"},
    {"gif", "Graphics Interchange Format"}, {"hdr", "Radiance High Dynamic Range Image"},
    {"heic", "High Efficiency Image Container"}, {"heif", "High Efficiency Image File"},
    {"hevc", "High Efficiency Video Coding"}, {"hif", "HEIF Image File"}, {"j2c", "JPEG 2000 Codestream"},
    {"j2k", "JPEG 2000 Codestream"}, {"jfif", "JPEG File Interchange Format"}, {"jp2", "JPEG 2000 Image"},
    {"jpc", "JPEG 2000 Codestream"}, {"jpeg", "Joint Photographic Experts Group"},
    {"jpf", "JPEG 2000 Image"}, {"jpg", "Joint Photographic Experts Group"},
    {"jpx", "JPEG 2000 Extended Image"}, {"jxl", "JPEG XL"}, {"kdc", "Kodak Digital Camera RAW"},
    {"m2ts", "Blu-ray BDAV Video"}, {"m4v", "MPEG-4 Video"}, {"mdc", "Minolta RAW"}, {"mef", "Mamiya RAW"},
    {"mkv", "Matroska Video"}, {"mod", "Camcorder Video"}, {"mos", "Leaf RAW"}, {"mov", "QuickTime Movie"},
    {"mp4", "MPEG-4 Video"}, {"mpeg", "Moving Picture Experts Group Video"}, {"mpg", "MPEG Video"},
    {"mrw", "Minolta RAW"}, {"mts", "AVCHD Video"}, {"nef", "Nikon Electronic Format"},
    {"nrw", "Nikon RAW"}, {"orf", "Olympus RAW Format"}, {"pef", "Pentax Electronic File"},
    {"png", "Portable Network Graphics"}, {"psd", "Photoshop Document"}, {"qoi", "Quite OK Image"},
    {"raf", "Fujifilm RAW"}, {"raw", "Generic Camera RAW"}, {"rgbe", "Radiance RGBE Image"},
    {"rw2", "Panasonic RAW 2"}, {"rwl", "Leica RAW"}, {"sr2", "Sony RAW 2"}, {"srf", "Sony RAW Format"},
    {"srw", "Samsung RAW"}, {"tga", "Truevision Targa Image"}, {"tif", "Tagged Image File"},
    {"tiff", "Tagged Image File Format"}, {"tod", "JVC HD Camcorder Video"},
    {"ts", "MPEG Transport Stream"}, {"vob", "DVD Video Object"}, {"webm", "WebM Video"},
    {"webp", "Web Picture Format"}, {"wmv", "Windows Media Video"},
};

// Data too short for the prefix at that offset gives false, so callers need no length check of
// their own for the comparison itself.
bool starts(std::span<const std::uint8_t> b, std::string_view prefix, std::size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// Changes only the bytes a to z, whatever the locale, so multi-byte UTF-8 characters pass through
// intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Needs at least 12 bytes, which the caller checks: the major brand is bytes 8 to 11, behind the
// box size and "ftyp". A brand that matches no rule, such as "isom", falls through to "MP4".
std::string brand_label(std::span<const std::uint8_t> b) {
  const std::string brand = utils::ascii_lower(utils::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(b.data()) + 8, 4)));
  if (brand.starts_with("3gp")) return "3GP";
  // Brands are four characters padded with spaces, so the two trailing spaces are part of the
  // comparison.
  if (brand == "qt  ") return "MOV";
  for (const char* h : {"heic", "heix", "hevc", "hevx", "mif1", "msf1", "heif"})
    if (brand == h) return "HEIC";
  if (brand == "avif" || brand == "avis") return "AVIF";
  return "MP4";
}

}  // namespace

// The text must come without its dot: "jpeg" becomes "JPG", but ".jpeg" would only become ".JPEG".
// Text without an alias is returned in upper case, so "cr3" gives "CR3".
std::string normalize_format_label(std::string_view text) {
  const std::string upper = ascii_upper(text);
  if (upper == "JPEG" || upper == "JPE" || upper == "JFIF") return "JPG";
  if (upper == "TIF") return "TIFF";
  if (upper == "MPG") return "MPEG";
  if (upper == "M4V") return "MP4";
  return upper;
}

// The rules are tried in order and the first match wins. The labels use the same spellings as
// normalize_format_label, such as "JPG" and "TIFF", so a label found from content equals one
// derived from the extension.
std::optional<std::string> detect_format_label(std::span<const std::uint8_t> b, std::int64_t file_type) {
  using namespace std::string_view_literals;
  if (b.size() > 2 && starts(b, "\xFF\xD8\xFF"sv)) return "JPG";
  if (starts(b, "\x89PNG\r\n\x1A\n"sv)) return "PNG";
  if (starts(b, "GIF87a"sv) || starts(b, "GIF89a"sv)) return "GIF";
  if (starts(b, "BM"sv)) return "BMP";
  // In a RIFF file bytes 4 to 7 hold a size that varies, so the kind of content is looked up at
  // offset 8.
  if (b.size() >= 12 && starts(b, "RIFF"sv) && starts(b, "WEBP"sv, 8)) return "WEBP";
  if (b.size() >= 12 && starts(b, "RIFF"sv) && starts(b, "AVI"sv, 8)) return "AVI";
  // The sv suffix keeps the length across the zero byte; as a plain C string "MM\0*" would end
  // after "MM" and match far more files.
  if (b.size() >= 4 && (starts(b, "MM\0*"sv) || starts(b, "II*\0"sv))) return file_type == 3 ? "RAW" : "TIFF";
  // JPEG XL comes either as a bare codestream, which starts with FF 0A, or in a container with a
  // 12-byte signature.
  if (starts(b, "\xFF\x0A"sv) || (b.size() >= 12 && starts(b, "\0\0\0\x0CJXL \r\n\x87\n"sv))) return "JXL";
  // These four bytes open any EBML file, so WebM is labelled "MKV" as well.
  if (starts(b, "\x1A\x45\xDF\xA3"sv)) return "MKV";
  if (starts(b, "FLV"sv)) return "FLV";
  if (starts(b, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv)) return "ASF";
  // The length test also protects brand_label, which reads up to byte 11 without checking.
  if (b.size() >= 12 && starts(b, "ftyp"sv, 4)) return brand_label(b);
  return std::nullopt;
}

// The comparison is exact, so "CR3" in upper case gets the fallback. The returned view refers to
// the static table or a literal and stays valid for the whole run.
std::string_view format_display_name(std::string_view ext) {
  for (const auto& [e, name] : kDisplayNames)
    if (e == ext) return name;
  return "File Format";
}

void format_display_name(std::vector<ExtensionOption>& options, std::string_view extension) {
  // The name is looked up with the extension as given and only the label is upper-cased, so a
  // known extension must arrive in lower case.
  options.push_back({std::string(extension), fmt::format("{} ({})", ascii_upper(extension), format_display_name(extension))});
}

}  // namespace vyx::image
