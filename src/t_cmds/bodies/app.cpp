// What the interface asks about the application while it starts: the configuration, the system
// locale, the accepted file formats, the build's identity, the last selected item.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <span>
#include <string_view>

#include "t_cmds/bodies.hpp"
#include "t_config/config_store.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::cmds {

namespace {

struct ExtensionOption {
  std::string value;
  std::string label;
};

struct SupportedFormatExtensions {
  std::vector<std::string> image, raw, video;
  std::vector<ExtensionOption> options;
};

struct PackageInfo {
  std::string name, version;
  std::optional<std::string> commit_hash;
  std::string description;
  std::vector<std::string> authors;
  std::optional<std::string> repository, license, homepage;
};

// Names shown beside each extension in the format options.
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

std::string_view display_name(std::string_view ext) {
  for (const auto& [e, name] : kDisplayNames)
    if (e == ext) return name;
  return "File Format";
}

void append(std::vector<std::string>& to, std::span<const std::string_view> from) {
  for (std::string_view e : from) to.emplace_back(e);
}

SupportedFormatExtensions supported_format_extensions() {
  SupportedFormatExtensions f;
  append(f.image, utils::common_image_extensions());
  append(f.image, utils::further_image_extensions());
  append(f.image, utils::affinity_extensions());
  append(f.raw, utils::raw_extensions());
  append(f.video, utils::video_extensions());
  for (const auto* list : {&f.image, &f.raw, &f.video}) {
    for (const std::string& e : *list) {
      std::string upper = e;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      f.options.push_back({e, fmt::format("{} ({})", upper, display_name(e))});
    }
  }
  std::stable_sort(f.options.begin(), f.options.end(),
                   [](const ExtensionOption& a, const ExtensionOption& b) { return a.value < b.value; });
  return f;
}

// The user's region as a language tag ("de-CH"), from the locale variables that decide how
// dates and numbers are written; the C locale reads as American English.
Result<std::string> system_region_locale() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  std::string tag = value ? value : "";
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::string("en-US");
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

PackageInfo package_info() {
  PackageInfo p;
  p.name = "Vyx";
  p.version = "0.4.1";
  if (std::string_view hash = VYX_COMMIT_HASH; !hash.empty()) p.commit_hash = std::string(hash);
  p.description = "An offline-first photo manager for large local libraries.";
  std::string_view authors = VYX_PACKAGE_AUTHORS;
  for (std::size_t start = 0;;) {
    std::size_t colon = authors.find(':', start);
    p.authors.emplace_back(authors.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  p.repository = VYX_PACKAGE_REPOSITORY;
  p.license = VYX_PACKAGE_LICENSE;
  p.homepage = VYX_PACKAGE_HOMEPAGE;
  return p;
}

}  // namespace

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::ExtensionOption> {
  using T = vyx::cmds::ExtensionOption;
  static constexpr std::string_view name = "ExtensionOption";
  static constexpr auto fields = std::make_tuple(required("value", &T::value), required("label", &T::label));
};

template <>
struct vyx::json::Record<vyx::cmds::SupportedFormatExtensions> {
  using T = vyx::cmds::SupportedFormatExtensions;
  static constexpr std::string_view name = "SupportedFormatExtensions";
  static constexpr auto fields = std::make_tuple(required("image", &T::image), required("raw", &T::raw),
                                                 required("video", &T::video), required("options", &T::options));
};

template <>
struct vyx::json::Record<vyx::cmds::PackageInfo> {
  using T = vyx::cmds::PackageInfo;
  static constexpr std::string_view name = "PackageInfo";
  static constexpr auto fields = std::make_tuple(
      required("name", &T::name), required("version", &T::version), optional("commit_hash", &T::commit_hash),
      required("description", &T::description), required("authors", &T::authors),
      optional("repository", &T::repository), optional("license", &T::license), optional("homepage", &T::homepage));
};

namespace vyx::cmds {

VYX_COMMAND_BODIES(app) {
  bodies.on("get_app_config", [](Call&) { return config::read_app_config(); });
  bodies.on("get_system_region_locale", [](Call&) { return system_region_locale(); });
  bodies.on("get_supported_format_extensions", [](Call&) {
    static const SupportedFormatExtensions formats = supported_format_extensions();
    return formats;
  });
  bodies.on("get_ffmpeg_backed_image_extensions", [](Call&) {
    std::vector<std::string> list;
    append(list, utils::further_image_extensions());
    return list;
  });
  bodies.on("set_last_selected_item_index", [](Call&, std::int64_t index) -> Status {
    VYX_TRY_STATUS(config::update_app_config([index](config::AppConfig& cfg) {
      cfg.last_selected_item_index = index;
      return ok();
    }));
    return ok();
  });
  bodies.on("get_package_info", [](Call&) { return package_info(); });
  bodies.on("get_build_time", [](Call&) { return std::int64_t{VYX_BUILD_TIME}; });
}

}  // namespace vyx::cmds
