// What the interface asks about the application while it starts: the configuration, the system
// locale, the accepted file formats, the build's identity, the last selected item.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <span>
#include <string_view>

#include "t_cmds/bodies.hpp"
#include "t_config/config_store.hpp"
#include "t_image/format_labels.hpp"
#include "t_utils/file_kinds.hpp"

namespace vyx::cmds {

namespace {

using image::ExtensionOption;

struct SupportedFormatExtensions {
  std::vector<std::string> image, raw, video;
  // Holds one combined list for all three groups above, sorted by value, rather than one list per
  // group.
  std::vector<ExtensionOption> options;
};

struct PackageInfo {
  std::string name, version;
  // Stays unset when the build supplies an empty hash.
  std::optional<std::string> commit_hash;
  std::string description;
  std::vector<std::string> authors;
  std::optional<std::string> repository, license, homepage;
};


// Adds to the end and keeps what is already there, so several sources can be gathered into one
// list. The views are copied into owned strings.
void append(std::vector<std::string>& to, std::span<const std::string_view> from) {
  for (std::string_view e : from) to.emplace_back(e);
}

// Three sources make up the image list, in the order common, further, affinity. The options are
// derived from the finished lists, so a new source must be appended before the loop that fills
// them.
SupportedFormatExtensions supported_format_extensions() {
  SupportedFormatExtensions f;
  append(f.image, utils::common_image_extensions());
  append(f.image, utils::further_image_extensions());
  append(f.image, utils::affinity_extensions());
  append(f.raw, utils::raw_extensions());
  append(f.video, utils::video_extensions());
  // Iterating over pointers avoids copying the lists. The labels are collected in f.options, which
  // is passed along on each call.
  for (const auto* list : {&f.image, &f.raw, &f.video}) {
    for (const std::string& e : *list) image::format_display_name(f.options, e);
  }
  // The sort is stable, so options with equal values keep the order in which they were added:
  // image, then raw, then video.
  std::stable_sort(f.options.begin(), f.options.end(),
                   [](const ExtensionOption& a, const ExtensionOption& b) { return a.value < b.value; });
  return f;
}

// The user's region as a language tag ("de-CH"), from the locale variables that decide how
// dates and numbers are written; the C locale reads as American English.
Result<std::string> system_region_locale() {
  const char* value = nullptr;
  // The first variable that is set and not empty wins, so LC_ALL overrides LC_TIME, which
  // overrides LANG. An empty variable counts as unset: with LC_ALL="" and LANG="de_CH.UTF-8" the
  // value comes from LANG.
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  std::string tag = value ? value : "";
  // Drops the encoding and the modifier: "de_CH.UTF-8" and "de_CH@euro" both become "de_CH".
  // Without either mark the search gives npos and the whole string stays.
  tag = tag.substr(0, tag.find_first_of(".@"));
  // The test comes after the cut, so "C.UTF-8" is recognised as "C" too. An empty tag means that
  // no variable gave a value.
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
  // Splits the authors at colons: "A:B" gives "A" from position 0, then start moves to 2 and "B"
  // is the rest. The entry is added before the end test, so the last author is not lost, and an
  // empty string gives one empty entry.
  for (std::size_t start = 0;;) {
    std::size_t colon = authors.find(':', start);
    // For the last author colon is npos; the length is then far too large, and substr shortens it
    // to what remains.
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

// The records are specialised outside vyx::cmds, since a specialisation must stand in a namespace
// enclosing its template, and ahead of the bodies, since it must be declared before its first use.
template <>
struct vyx::json::Record<vyx::image::ExtensionOption> {
  using T = vyx::image::ExtensionOption;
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
  // Members held as std::optional are listed with optional, the others with required; keep the two
  // in step when a field changes its type.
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
    // Built on the first call and kept for the process; later calls answer a copy. Initialisation
    // of a local static is thread-safe.
    static const SupportedFormatExtensions formats = supported_format_extensions();
    return formats;
  });
  // Lists only the further image extensions, which are also part of the image list of
  // get_supported_format_extensions.
  bodies.on("get_ffmpeg_backed_image_extensions", [](Call&) {
    std::vector<std::string> list;
    append(list, utils::further_image_extensions());
    return list;
  });
  bodies.on("set_last_selected_item_index", [](Call&, std::int64_t index) -> Status {
    // The change is made inside the callback, on the configuration that update_app_config hands
    // it. The index is stored as sent, without a range check here.
    VYX_TRY_STATUS(config::update_app_config([index](config::AppConfig& cfg) {
      cfg.last_selected_item_index = index;
      return ok();
    }));
    return ok();
  });
  bodies.on("get_package_info", [](Call&) { return package_info(); });
  // The braces fix the answer's type whatever type the macro's number has, and refuse to compile a
  // constant that does not fit.
  bodies.on("get_build_time", [](Call&) { return std::int64_t{VYX_BUILD_TIME}; });
}

}  // namespace vyx::cmds
