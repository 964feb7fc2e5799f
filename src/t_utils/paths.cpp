/*
 * Compares, names and places files for the rest of the program. Some helpers work on the text of a
 * path alone, while others ask the disk for identity, existence or content. Choosing a destination
 * joins both: final_name and split_name take the name apart, and path_entry_exists tests each
 * candidate. Nothing is reserved by that choice, so whoever creates the file must still handle a
 * name taken in between.
 */
#include "t_utils/paths.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <uuid/uuid.h>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::utils {
namespace fs = std::filesystem;
using namespace std::string_view_literals;

std::optional<platform::FileIdentity> query_file_identity(const fs::path& path) {
  auto id = platform::file_identity(path);
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::int64_t> file_identity(const fs::path& path) {
  auto id = query_file_identity(path);
  if (!id) return std::nullopt;
  return platform::identity_value(*id);
}

// Links are not followed, so a dangling link still counts as an entry and its name is not handed
// out as free.
bool path_entry_exists(const fs::path& path) {
  return platform::stat_path(path, platform::Follow::no_links).has_value();
}

bool paths_equal_canonical(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  // When either path cannot be resolved, for instance because it does not exist, the paths are
  // compared as written.
  if (ea || eb) return a == b;
  return ca == cb;
}

std::string path_compare_key(const fs::path& path) {
  std::string text = path_text(path);
  std::string key;
  key.reserve(text.size());
  for (char c : text)
    if (!(c == '/' && !key.empty() && key.back() == '/')) key.push_back(c);
  // The size test keeps the root: "//" becomes "/", while "/a//b/" becomes "/a/b".
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string normalize_album_path(std::string_view path) {
  // An empty path stays empty; made absolute, it could turn into the current folder.
  if (path.empty()) return {};
  std::error_code ec;
  fs::path p{std::string(path)};
  if (p.is_relative()) {
    fs::path absolute = fs::absolute(p, ec);
    if (!ec) p = std::move(absolute);
  }
  // lexically_normal resolves ".." by text, without following links, and may keep a trailing
  // slash, which the key then drops: "/a/b/../c/" gives "/a/c".
  std::string text = path_compare_key(p.lexically_normal());
  return text;
}

// A cancelled comparison answers false just as differing files do, so the caller must look at the
// flag to tell them apart.
Result<bool> files_have_same_content(const std::atomic<bool>& cancel, const fs::path& a,
                                     const fs::path& b) {
  VYX_TRY_STATUS(ensure_not_online_only(a));
  VYX_TRY_STATUS(ensure_not_online_only(b));
  VYX_TRY(platform::UniqueFd fa, open_local_file(a));
  VYX_TRY(platform::UniqueFd fb, open_local_file(b));
  // Sizes come from the open descriptors, so they belong to the very files read below.
  auto sa = platform::stat_fd(fa.get());
  auto sb = platform::stat_fd(fb.get());
  if (!sa) return fail(sa.error());
  if (!sb) return fail(sb.error());
  if (sa->size != sb->size) return false;
  constexpr std::size_t kBlock = 65536;
  auto ba = std::make_unique<char[]>(kBlock), bb = std::make_unique<char[]>(kBlock);
  // Fills a whole block unless the file ends, so that the two reads stay aligned.
  auto fill = [](int fd, char* buf) -> platform::SysResult<std::size_t> {
    std::size_t got = 0;
    while (got < kBlock) {
      auto n = platform::read_some(fd, buf + got, kBlock - got);
      if (!n) return n;
      if (*n == 0) break;
      got += *n;
    }
    return got;
  };
  for (;;) {
    if (cancel.load()) return false;
    auto na = fill(fa.get(), ba.get());
    if (!na) return fail(na.error());
    auto nb = fill(fb.get(), bb.get());
    if (!nb) return fail(nb.error());
    // The counts are compared first, so memcmp sees only bytes filled in this pass. Two equal
    // files of 70000 bytes take passes of 65536, 4464 and 0, and the last one answers true.
    if (*na != *nb || std::memcmp(ba.get(), bb.get(), *na) != 0) return false;
    if (*na == 0) return true;
  }
}

// A name that is not valid UTF-8 is never a dot name, so a walk treats it as visible.
bool is_dot_name(std::string_view name) { return !name.empty() && name[0] == '.' && is_valid_utf8(name); }

bool is_hidden_entry(const fs::path& entry) { return is_dot_name(entry.filename().native()); }

bool is_visible_walk_entry(const fs::path& entry, const fs::path& root) {
  // The root stays visible even when its own name starts with a dot; otherwise a walk of such a
  // folder would yield nothing.
  if (entry == root) return true;
  return !is_hidden_entry(entry);
}

std::string file_name_string(const fs::path& path) {
  auto name = final_name(path);
  return name ? utf8_lossy(*name) : std::string();
}

std::string join_path_to_string(const fs::path& a, const fs::path& b) { return path_text(a / b); }

std::string to_lowercase_string(const fs::path& path) { return unicode_lower(path.native()); }

fs::path unique_destination_path(const fs::path& path) {
  if (!path_entry_exists(path)) return path;
  NameParts parts = split_name(path);
  fs::path folder = path.parent_path();
  if (path.filename().empty()) folder = folder.parent_path();  // "a/b/": b's folder is a
  // Each candidate is built from the original stem: with "a.jpg" and "a(1).jpg" taken, the result
  // is "a(2).jpg", not "a(1)(1).jpg".
  for (std::uint64_t n = 1;; ++n) {
    std::string name = parts.extension ? fmt::format("{}({}).{}", parts.stem, n, *parts.extension)
                                       : fmt::format("{}({})", parts.stem, n);
    fs::path candidate = folder / name;
    if (!path_entry_exists(candidate)) return candidate;
  }
}

Result<fs::path> resolve_transfer_destination(const fs::path& source, const fs::path& folder,
                                              bool replace) {
  auto name = final_name(source);
  if (!name) return failf("Invalid source path: {}", path_text(source));
  fs::path target = folder / *name;
  // With replace the target may already exist, and the caller takes on overwriting it.
  if (replace) return target;
  return unique_destination_path(target);
}

fs::path staging_path_for(const fs::path& path, std::string_view tag) {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  // Staying in the same folder lets a later rename avoid crossing file systems, and the leading
  // dot makes is_hidden_entry hide the file.
  return path.parent_path() / fmt::format(".vyx-{}-{}", tag, text);
}

std::string app_display_name_from_path(std::string_view name) {
  static constexpr std::array kEndings = {".appimage"sv, ".desktop"sv, ".bundle"sv, ".app"sv,
                                          ".exe"sv,      ".lnk"sv,     ".cmd"sv,    ".bat"sv};
  std::string_view t = trim(name);
  // At most one ending is removed: "x.app.exe" gives "x.app".
  for (auto e : kEndings)
    if (ascii_iends_with(t, e)) return std::string(t.substr(0, t.size() - e.size()));
  return std::string(t);
}

std::optional<std::string> first_probe_tag_value(const std::map<std::string, std::string>& tags,
                                                 std::span<const std::string_view> keys) {
  // The order of the keys sets the priority. A blank value is passed over for the next key, and
  // the value found is returned untrimmed.
  for (auto k : keys) {
    auto it = tags.find(std::string(k));
    if (it != tags.end() && !trim(it->second).empty()) return it->second;
  }
  return std::nullopt;
}

}  // namespace vyx::utils
