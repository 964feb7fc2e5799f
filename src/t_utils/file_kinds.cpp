/*
 * Sorts paths into image, video and RAW kinds by the text after the last dot of the final name,
 * without touching the disk. Questions about a path go through split_name, which builds on
 * final_name. The extension then meets the constant tables in one of two ways: as valid UTF-8
 * compared without regard to ASCII case, or in Unicode lower case compared exactly. path_in_list
 * stands apart and matches a value against a "|"-separated text.
 */
#include "t_utils/file_kinds.hpp"

#include <array>

#include "t_utils/text.hpp"

namespace vyx::utils {
namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

constexpr std::array kCommonImages = {"jpg"sv, "jpeg"sv, "jfif"sv, "png"sv, "gif"sv, "bmp"sv, "tif"sv,
                                      "tiff"sv, "webp"sv, "avif"sv, "heic"sv, "heif"sv, "hif"sv, "jxl"sv};
constexpr std::array kFurtherImages = {"psd"sv, "exr"sv, "hdr"sv, "rgbe"sv, "tga"sv, "dds"sv, "qoi"sv,
                                       "jp2"sv, "j2k"sv, "j2c"sv, "jpc"sv, "jpf"sv, "jpx"sv, "dpx"sv};
constexpr std::array kAffinity = {"af"sv, "afphoto"sv, "afdesign"sv, "afpub"sv};
constexpr std::array kVideos = {"mpg"sv, "mpeg"sv, "vob"sv, "mp4"sv, "mkv"sv, "avi"sv, "mov"sv,
                                "webm"sv, "flv"sv, "wmv"sv, "3gp"sv, "m4v"sv, "hevc"sv, "asf"sv,
                                "mts"sv, "m2ts"sv, "mod"sv, "tod"sv, "ts"sv};
constexpr std::array kRawExts = {"cr2"sv, "cr3"sv, "crw"sv, "nef"sv, "nrw"sv, "arw"sv, "srf"sv,
                             "sr2"sv, "raf"sv, "rw2"sv, "orf"sv, "pef"sv, "dng"sv, "srw"sv,
                             "rwl"sv, "mrw"sv, "3fr"sv, "mos"sv, "iiq"sv, "dcr"sv, "kdc"sv,
                             "erf"sv, "mef"sv, "raw"sv, "mdc"sv};
constexpr std::array kSidecars = {"xmp"sv, "aae"sv};
constexpr std::array kLivePhotoParts = {"heic"sv, "heif"sv, "hif"sv, "jpg"sv, "jpeg"sv, "mov"sv};

// The entries are lower case and compared byte by byte, so the caller must lower the text first:
// "XMP" would not match "xmp".
bool in_exact(std::string_view lower, std::span<const std::string_view> list) {
  for (auto e : list)
    if (e == lower) return true;
  return false;
}

}  // namespace

// The spans point at constants with static storage, so a caller may keep them.
std::span<const std::string_view> common_image_extensions() { return kCommonImages; }
std::span<const std::string_view> further_image_extensions() { return kFurtherImages; }
std::span<const std::string_view> affinity_extensions() { return kAffinity; }
std::span<const std::string_view> video_extensions() { return kVideos; }
std::span<const std::string_view> raw_extensions() { return kRawExts; }

std::optional<std::string> final_name(const fs::path& path) {
  std::string_view p = path.native();
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == ".") return std::nullopt;
    // Dropping just the dot leaves a slash for the next pass to strip: "/a/b/./" becomes "/a/b/.",
    // then "/a/b/", then "/a/b", which names "b".
    if (p.size() >= 2 && p.ends_with("/.")) {
      p.remove_suffix(1);
      continue;
    }
    break;
  }
  auto slash = p.rfind('/');
  std::string_view name = slash == p.npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return std::string(name);
}

NameParts split_name(const fs::path& path) {
  auto final = final_name(path);
  if (!final) return {std::string(), std::nullopt};
  const std::string& name = *final;
  auto dot = name.rfind('.');
  // "a.tar.gz" splits into "a.tar" and "gz". A trailing dot, as in "a.", gives an extension that
  // is present but empty, which differs from none.
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_in_list(std::string_view name, std::span<const std::string_view> list) {
  for (auto e : list)
    if (ascii_iequals(name, e)) return true;
  return false;
}

std::optional<std::int32_t> file_type_from_extension(const fs::path& path) {
  auto ext = extension_string(path);
  if (!ext) return std::nullopt;
  // No extension stands in the tables of two kinds, so the order of these tests does not matter;
  // one added to both would take the kind tested first.
  if (is_in_list(*ext, kCommonImages) || is_in_list(*ext, kFurtherImages) ||
      is_in_list(*ext, kAffinity))
    return kKindImage;
  if (is_in_list(*ext, kVideos)) return kKindVideo;
  if (is_in_list(*ext, kRawExts)) return kKindRaw;
  return std::nullopt;
}

bool is_sidecar_extension(const fs::path& path) { return in_exact(lowercase_extension(path), kSidecars); }

bool is_live_photo_component_ext(const fs::path& path) {
  return in_exact(lowercase_extension(path), kLivePhotoParts);
}

std::string lowercase_extension(const fs::path& path) {
  auto ext = split_name(path).extension;
  return ext ? unicode_lower(*ext) : std::string();
}

std::optional<std::string> extension_string(const fs::path& path) {
  auto ext = split_name(path).extension;
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  return ext;
}

// Two paths without an extension do not count as the same.
bool same_extension_ignore_case(const fs::path& a, const fs::path& b) {
  auto ea = extension_string(a), eb = extension_string(b);
  return ea && eb && ascii_iequals(*ea, *eb);
}

bool path_in_list(std::string_view list, std::string_view value) {
  std::string_view v = trim(value);
  // Comparing the whole text first lets a value that itself contains "|" match.
  if (ascii_iequals(trim(list), v)) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = list.find('|', start);
    // With "Canon|Nikon" the first part is bytes 0 to 4 and the next starts at 6. After a trailing
    // "|" the start equals the size, which substr allows, and an empty part is tested.
    std::string_view part = list.substr(start, bar == std::string_view::npos ? list.npos : bar - start);
    if (ascii_iequals(trim(part), v)) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

}  // namespace vyx::utils
