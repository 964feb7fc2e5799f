// Path helpers on Linux paths: "/" separators and case-exact comparison (a Linux folder may hold
// both IMG.jpg and img.jpg). Text conversions replace invalid UTF-8 with U+FFFD.
#pragma once
#include <atomic>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/file_info.hpp"

namespace vyx::utils {

// Identity, existence and comparison.
// (device, inode) of the path, links followed; none when it cannot be read.
std::optional<platform::FileIdentity> query_file_identity(const std::filesystem::path& path);
// The identity as the one number the library stores as `inode`; none when unreadable.
std::optional<std::int64_t> file_identity(const std::filesystem::path& path);
// Whether the entry itself exists (a dangling link counts).
bool path_entry_exists(const std::filesystem::path& path);
// Both paths made canonical and compared component by component; when either cannot be made
// canonical, the paths as given are compared.
bool paths_equal_canonical(const std::filesystem::path& a, const std::filesystem::path& b);
// The text to compare paths by: the path as text with repeated "/" collapsed and a trailing "/"
// dropped. Case is kept: Linux paths are case-exact.
std::string path_compare_key(const std::filesystem::path& path);
// An album root as it is stored and compared: absolute (a relative path is taken from the
// working folder), no "." or ".." components, no repeated or trailing "/". Only the text is
// looked at; links are not followed. The empty text stays empty.
std::string normalize_album_path(std::string_view path);
// Whether two files hold the same bytes; both must pass ensure_not_online_only. Different sizes
// give false at once; blocks of 64 KiB are compared, and a set cancel flag (tested before each
// block) gives false.
Result<bool> files_have_same_content(const std::atomic<bool>& cancel, const std::filesystem::path& a,
                                     const std::filesystem::path& b);
// The name the import code knows it by (it tests content, not identity).
inline Result<bool> is_same_file(const std::atomic<bool>& cancel, const std::filesystem::path& a,
                                 const std::filesystem::path& b) {
  return files_have_same_content(cancel, a, b);
}

// Hidden entries and folder walks. Linux has no hidden attribute: a dot name is hidden.
bool is_dot_name(std::string_view name);
bool is_hidden_entry(const std::filesystem::path& entry);
// The filter of every recursive folder walk: the walk's root always stays; any other entry
// whose name is a dot name is dropped.
bool is_visible_walk_entry(const std::filesystem::path& entry, const std::filesystem::path& root);

// Names and destinations.
std::string file_name_string(const std::filesystem::path& path);
std::string join_path_to_string(const std::filesystem::path& a, const std::filesystem::path& b);
std::string to_lowercase_string(const std::filesystem::path& path);
// The path itself when no entry is there; else the first free "{stem}({n}).{ext}" (or
// "{stem}({n})") in the same folder, n = 1, 2, ... Any entry, a dangling link included, counts
// as taken, so the answer never points through a link.
std::filesystem::path unique_destination_path(const std::filesystem::path& path);
// folder / source's final name; without `replace` an existing target becomes a free one.
// Fails with "Invalid source path: {}" when the source has no final name.
Result<std::filesystem::path> resolve_transfer_destination(const std::filesystem::path& source,
                                                           const std::filesystem::path& folder,
                                                           bool replace);
// parent / ".vyx-{tag}-{uuid v4}" (a bare, relative name when the path has no parent).
std::filesystem::path staging_path_for(const std::filesystem::path& path, std::string_view tag);
// Trimmed, without the first application ending (".appimage", ".desktop", ".bundle", ".app",
// ".exe", ".lnk", ".cmd", ".bat") it ends with, letters kept as they are.
std::string app_display_name_from_path(std::string_view name);

// Miscellaneous.
// For the keys in order, the first value present whose trimmed form is not empty (untrimmed).
std::optional<std::string> first_probe_tag_value(const std::map<std::string, std::string>& tags,
                                                 std::span<const std::string_view> keys);

}  // namespace vyx::utils
