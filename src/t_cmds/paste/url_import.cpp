/*
 * Downloads an image into a library folder and records it. `http::get` drives two callbacks that
 * share one `Download`: the head settles the type, extension and suggested name, then the chunks
 * of the body go into a temporary. Once that file is finished, `save_download` tests its first
 * bytes, picks a name, moves it and writes the row, all inside `library.run`. An address can also
 * be picked out of the clipboard's text.
 */
#include "t_cmds/paste/url_import.hpp"

#include <filesystem>

#include "core/diag.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_cmds/paste/download_names.hpp"
#include "t_cmds/paste/incoming_file.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/image_bytes.hpp"
#include "t_utils/text.hpp"

namespace vyx::paste {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSaveFailed = "Failed to save downloaded image";

// A header value a client can read as text: visible ASCII, spaces and tabs.
bool is_text_header(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// What the download learned from the head and the body so far.
struct Download {
  // Kept as received, parameters included; `extension` is derived from it.
  std::string content_type;
  std::string extension;
  std::optional<std::string> suggested_name;
  // Empty until the first chunk, so a refused head creates no file in the folder.
  std::optional<IncomingFile> file;
};

Status accept_head(const http::ResponseHead& head, const std::string& url, Download& d) {
  if (head.status < 200 || head.status > 299)
    return failf("Server returned {} {}", head.status, http::reason_phrase(head.status));
  auto type = head.header("Content-Type");
  if (!type || !is_text_header(*type)) return fail("Response missing Content-Type header");
  auto ext = utils::image_extension_for_content_type(*type);
  // The message names the type without its parameters: "text/html; charset=utf-8" gives
  // "text/html". Without a ';' `find` gives npos and the whole value is taken.
  if (!ext) return failf("Unsupported image format: {}", utils::trim(std::string_view(*type).substr(0, type->find(';'))));
  d.content_type = *type;
  d.extension = *ext;
  d.suggested_name = suggested_download_name(head.header("Content-Disposition"), head.final_url, url);
  return ok();
}

// Also called with an empty chunk when no body came, so the temporary must be created even if
// there is nothing to append.
Status take_body(std::string_view chunk, const PasteTarget& target, Download& d) {
  if (!d.file) {
    auto created = IncomingFile::create(target.folder_path);
    if (!created) {
      diag::err("Failed to create file: {}", created.error());
      return fail(created.error());
    }
    // `IncomingFile` has no move assignment, so the optional is filled by constructing in place.
    d.file.emplace(std::move(*created));
  }
  if (auto written = d.file->append(chunk); !written) {
    diag::err("Failed to write file: {}", written.error());
    return written;
  }
  return ok();
}

// Moves the finished download to `name` (or the next free name) in the folder.
std::optional<fs::path> place_download(IncomingFile& file, const PasteTarget& target, const std::string& name) {
  // A failed move is logged and answered with none, not an error, because `save_download` can
  // still try its second name with the same temporary.
  auto placed = file.place(fs::path(target.folder_path) / name);
  if (!placed) {
    diag::err("Failed to create file: {}", placed.error());
    return std::nullopt;
  }
  diag::out("File saved from URL: {}", utils::path_text(*placed));
  return *placed;
}

// The saving half: the suggested name when the bytes are what the type says, else the
// "IMG_{time}" name after the same test; then the row. Runs under the library lock.
Result<db::AFile> save_download(Download& d, const PasteTarget& target, const Clock& clock) {
  IncomingFile& file = *d.file;
  std::optional<fs::path> saved;
  if (d.suggested_name) {
    const bool matches = utils::bytes_match_image_format(d.extension, file.head());
    if (!matches) diag::err("Downloaded bytes do not match expected format for .{}", d.extension);
    auto name = download_target_name(*d.suggested_name, d.extension);
    if (matches && name) saved = place_download(file, target, *name);
  }
  // Also reached when the suggested name was unusable or the move to it failed. If no name comes
  // from here either, the temporary stays unplaced and is removed with `d`.
  if (!saved) {
    if (auto name = utils::image_bytes_file_name(file.head(), d.content_type, clock))
      saved = place_download(file, target, *name);
  }
  if (!saved) return fail(std::string(kSaveFailed));
  const std::string path = utils::path_text(*saved);
  // Taken from the final name and not from `d.extension`, since a suggested name may keep its own
  // media extension: "photo.jpg" sent as image/png stays a .jpg.
  auto kind = utils::file_type_from_extension(*saved);
  if (!kind) return failf("Unsupported file type: {}", path);
  // A failed row leaves the saved file: the folder's next sync records it.
  auto row = indexing::upsert_file_from_path(*target.indexing, target.folder_id, path, *kind, clock.now_unix());
  if (!row) return fail(row.error());
  return std::move(row->file);
}

}  // namespace

std::optional<std::string> read_clipboard_url(clipboard::Provider* board) {
  auto text = clipboard::read_text(board);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  // The cut at the first NUL comes before the UTF-8 test, so whatever follows the NUL cannot spoil
  // the text.
  t = t.substr(0, t.find('\0'));
  if (!utils::is_valid_utf8(t)) return std::nullopt;
  t = utils::trim(t);
  // Only the prefix is tested; the rest of the address is left to `http::get`.
  if (!t.starts_with("http://") && !t.starts_with("https://")) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> download_target_name(std::string_view suggested, std::string_view ext) {
  auto clean = sanitize_download_name(suggested);
  if (!clean) return std::nullopt;
  const fs::path name(*clean);
  const std::string own_ext = utils::path_text(name.extension());  // "" or ".xyz"
  if (own_ext.empty()) return fmt::format("{}.{}", *clean, ext);
  // `own_ext` is not empty here, so `substr(1)` is in range. The extension of "photo." is just
  // ".", which leaves nothing after the dot, so that name goes on to the stem and becomes
  // "photo.png" for `ext` "png", as "photo.xyz" does when .xyz is no media kind.
  if (!utils::trim(std::string_view(own_ext).substr(1)).empty() && utils::file_type_from_extension(name))
    return *clean;
  std::string stem = utils::path_text(name.stem());
  if (utils::trim(stem).empty()) stem = "image";
  return fmt::format("{}.{}", stem, ext);
}

Result<db::AFile> download_url_for_import(const std::string& url, const PasteTarget& target,
                                          indexing::LibraryBinding& library, const DownloadOptions& options) {
  Download d;
  http::GetHandler handler;
  handler.on_head = [&](const http::ResponseHead& head) { return accept_head(head, url, d); };
  handler.on_body = [&](std::string_view chunk) { return take_body(chunk, target, d); };
  auto got = http::get(url, options.limits, handler);
  if (!got) {
    const http::GetError& e = got.error();
    // Each case returns, which leaves a partly filled temporary to be removed with `d`. A new
    // failure kind needs its own case, or the code below would take the broken transfer for a
    // complete one.
    switch (e.kind) {
      case http::GetFailure::refused: return fail(e.message);
      case http::GetFailure::request:
      case http::GetFailure::insecure:
      case http::GetFailure::timed_out:
      case http::GetFailure::head_timed_out: return failf("Failed to download image: {}", e.message);
      case http::GetFailure::too_large:
      case http::GetFailure::cut_short:
      case http::GetFailure::body: return failf("Failed to read response: {}", e.message);
      case http::GetFailure::sink: return fail(std::string(kSaveFailed));
    }
  }
  if (!d.file) {
    // An empty body: it goes the same way and fails the format test.
    if (auto created = take_body({}, target, d); !created) return fail(std::string(kSaveFailed));
  }
  if (auto flushed = d.file->finish(); !flushed) {
    diag::err("Failed to write file: {}", flushed.error());
    return fail(std::string(kSaveFailed));
  }
  return library.run([&] { return save_download(d, target, *options.clock); });
}

}  // namespace vyx::paste
