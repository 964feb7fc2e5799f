/*
 * Turns a listing of the libraries folder into a registry. Each entry passes through
 * library_from_entry, which refuses unusable names and derives the record from the file name and
 * birth time; the survivors are sorted by age before the current library is chosen.
 * ConfigStore::load falls back to the default configuration when this fails.
 */
#include "t_config/config_rebuild.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/diag.hpp"
#include "platform/file_info.hpp"
#include "platform/sys_error.hpp"
#include "t_config/app_folders.hpp"

namespace vyx::config {

namespace fs = std::filesystem;

namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 when it can't start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes, so
  // both ranges end at 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = sequence_length(lead);
    // Checked before the bytes after the lead are read, so a sequence cut off at the end of the
    // text is refused without reading past it.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (len == 3) {
      auto second = static_cast<unsigned char>(s[i + 1]);
      // E0 followed by less than A0 is overlong; ED followed by more than 9F is a surrogate, e.g.
      // ED A0 80 for U+D800.
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) return false;
    } else if (len == 4) {
      auto second = static_cast<unsigned char>(s[i + 1]);
      // F4 90 80 80 would be U+110000, one past the last code point.
      if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) return false;
    }
    i += len;
  }
  return true;
}

// The first `count` characters (not bytes) of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  // Needs text that passed valid_utf8: a byte of length 0 would use up the count without
  // advancing.
  for (; i < s.size() && count > 0; --count) i += sequence_length(static_cast<unsigned char>(s[i]));
  return s.substr(0, i);
}

bool only_white_space(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The entry's own creation (birth) time in Unix seconds, when the file system records one.
std::optional<std::int64_t> creation_time(const fs::path& p) {
  auto info = platform::stat_path(p, platform::Follow::no_links);
  if (!info || !info->created) return std::nullopt;
  // Floor rounds towards the past, so half a second before the epoch gives -1 and is refused
  // below.
  auto secs = std::chrono::floor<std::chrono::seconds>(info->created->time_since_epoch()).count();
  if (secs < 0) return std::nullopt;
  return secs;
}

// The library a directory entry stands for, if it is a usable "{id}.db".
std::optional<Library> library_from_entry(const fs::path& p, std::int64_t now) {
  // The match is exact: "a.db-wal" has the extension ".db-wal" and is skipped.
  if (p.extension() != ".db") return std::nullopt;
  std::string stem = p.stem().string();
  // Dropped without a message, unlike a refused id below.
  if (!valid_utf8(stem) || stem.empty() || only_white_space(stem)) return std::nullopt;
  if (auto id_ok = check_library_id(stem); !id_ok) {
    diag::err("Skipping library database '{}': {}", p.string(), id_ok.error());
    return std::nullopt;
  }
  Library library;
  library.name = stem == kDefaultLibraryId ? std::string(kDefaultLibraryName)
                                           : fmt::format("Library {}", first_chars(stem, 8));
  // The id is moved out of the stem last because the name is still built from it: "3f2a9c1e-77"
  // gives "Library 3f2a9c1e".
  library.created_at = creation_time(p).value_or(now);
  library.id = std::move(stem);
  return library;
}

}  // namespace

Result<AppConfig> rebuild_app_config_from_databases(const Clock& clock) {
  VYX_TRY(fs::path folder, libraries_dir());
  const std::int64_t now = clock.now_unix_seconds().count();

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return failf("Failed to read libraries directory '{}': {}", folder.string(), platform::sys_error(ec.value()).message);
  AppConfig config;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (auto library = library_from_entry(it->path(), now)) config.libraries.push_back(std::move(*library));
  }
  // A failed increment also turns the iterator into the end one, so only this check tells a broken
  // listing from a finished one.
  if (ec) return failf("Failed to read libraries directory entry: {}", platform::sys_error(ec.value()).message);
  if (config.libraries.empty()) return fail("No library database files found");

  // Libraries of equal age, such as those that all fell back to the same `now`, keep their listing
  // order.
  std::stable_sort(config.libraries.begin(), config.libraries.end(),
                   [](const Library& a, const Library& b) { return a.created_at < b.created_at; });
  // Relies on the sort and the empty check above: front() exists and is the oldest.
  config.current_library_id =
      config.find_library(kDefaultLibraryId) ? std::string(kDefaultLibraryId) : config.libraries.front().id;
  return config;
}

}  // namespace vyx::config
