/*
 * Turns downloaded or pasted image bytes into a new file. The declared content type picks the
 * extension, the leading bytes must agree with it, and the clock supplies the name. The bytes then
 * go through the platform's atomic write, which is tried again under another name when the chosen
 * one gets taken. The checks and the naming sit in a function of their own, so content stored by
 * other means is named alike.
 */
#include "t_utils/image_bytes.hpp"

#include <array>
#include <ctime>
#include <unistd.h>

#include "core/diag.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "platform/move.hpp"
#include "t_utils/io_faults.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::utils {
namespace fs = std::filesystem;
using namespace std::string_view_literals;

std::optional<std::string> image_extension_for_content_type(std::string_view content_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes = {{
      {"image/jpeg"sv, "jpg"sv}, {"image/png"sv, "png"sv}, {"image/gif"sv, "gif"sv},
      {"image/webp"sv, "webp"sv}, {"image/avif"sv, "avif"sv}, {"image/bmp"sv, "bmp"sv}}};
  // Without a ";" find gives npos and substr keeps the whole text. The match is case-sensitive, so
  // "IMAGE/PNG" finds nothing.
  std::string_view type = trim(content_type.substr(0, content_type.find(';')));
  for (auto [t, ext] : kTypes)
    if (t == type) return std::string(ext);
  return std::nullopt;
}

bool bytes_match_image_format(std::string_view ext, std::string_view b) {
  // substr throws when the offset lies past the end, so each test below checks the size before it
  // calls this.
  auto at = [&](std::size_t off, std::string_view magic) { return b.substr(off, magic.size()) == magic; };
  if (ext == "jpg") return b.size() >= 3 && at(0, "\xFF\xD8\xFF"sv);
  if (ext == "png") return b.size() >= 8 && at(0, "\x89PNG\r\n\x1A\n"sv);
  if (ext == "gif") return b.size() >= 4 && at(0, "GIF"sv);
  if (ext == "webp") return b.size() >= 12 && at(0, "RIFF"sv) && at(8, "WEBP"sv);
  // The first four bytes hold the box size, which varies, so matching starts at offset 4.
  if (ext == "avif") return b.size() >= 12 && at(4, "ftyp"sv) && (at(8, "avif"sv) || at(8, "avis"sv));
  if (ext == "bmp") return b.size() >= 2 && at(0, "BM"sv);
  return false;
}

namespace {

// The stamp resolves whole seconds, so two images in the same second get the same name and rely on
// unique_destination_path to part them.
std::string local_stamp(const Clock& clock) {
  std::time_t t = static_cast<std::time_t>(clock.now_unix_seconds().count());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

}  // namespace

std::optional<std::string> image_bytes_file_name(std::string_view head, std::string_view content_type,
                                                 const Clock& clock) {
  auto ext = image_extension_for_content_type(content_type);
  if (!ext) return std::nullopt;
  if (!bytes_match_image_format(*ext, head)) {
    diag::err("Downloaded bytes do not match expected format for .{}", *ext);
    return std::nullopt;
  }
  return fmt::format("IMG_{}.{}", local_stamp(clock), *ext);
}

std::optional<std::string> save_image_bytes(std::string_view bytes, std::string_view content_type,
                                            const fs::path& folder, const Clock& clock) {
  auto name = image_bytes_file_name(bytes, content_type, clock);
  if (!name) return std::nullopt;
  fs::path wanted = folder / *name;
  // Written under a temporary name, then put into the first free name; a file that appears
  // there meanwhile is skipped, never replaced.
  platform::AtomicWriteOptions options;
  options.fault = io_fault_hook({{platform::WriteStep::write, "write"}});
  options.replace = platform::Replace::never;
  options.folder_sync_failure_fails = false;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The free name is looked up anew on each attempt, because another writer may take it before
    // the rename.
    fs::path target = unique_destination_path(wanted);
    auto written = platform::atomic_write_steps(target, bytes, options);
    if (written) {
      std::string text = path_text(target);
      diag::out("File saved from URL: {}", text);
      if (!is_valid_utf8(target.native())) return std::nullopt;
      return text;
    }
    const platform::WriteFailure& f = written.error();
    // Only a name taken at the rename is worth another attempt; other failures end the save at
    // once.
    if (f.step == platform::WriteStep::rename && f.error_number == EEXIST) continue;
    const bool naming = f.step == platform::WriteStep::create || f.step == platform::WriteStep::rename;
    diag::err("{}: {}", naming ? "Failed to create file" : "Failed to write file", f.message);
    return std::nullopt;
  }
  diag::err("Failed to create file: {}", platform::sys_error(EEXIST).message);
  return std::nullopt;
}

}  // namespace vyx::utils
