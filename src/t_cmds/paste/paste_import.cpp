/*
 * Brings copied files, the clipboard's picture or the bytes of a dropped file into a library
 * folder and gives back their database rows. A paste looks at the file list first and turns to the
 * picture only when that list is empty or cannot be read. Checking and encoding a picture, and
 * writing dropped bytes to a temporary, happen before `library.run`, so only the steps that put
 * files in place and record them run inside it. Copied files are handled inside it from start to
 * end.
 */
#include "t_cmds/paste/paste_import.hpp"

#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "core/diag.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "t_cmds/indexing/upsert.hpp"
#include "t_cmds/paste/incoming_file.hpp"
#include "t_image/encode.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/image_bytes.hpp"
#include "t_utils/text.hpp"

namespace vyx::paste {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDropFailed = "Failed to save dropped file";

bool has_media_kind(const std::string& path) { return utils::file_type_from_extension(path).has_value(); }

// The kind is settled from the extension first, so an unsupported name fails before the upsert is
// called. The file itself is not touched on failure, because the callers differ: `import_bitmap`
// removes it, while `import_file_bytes_blocking` keeps it.
Result<db::AFile> record_new_file(const PasteTarget& target, const fs::path& path, const Clock& clock) {
  auto kind = utils::file_type_from_extension(path);
  if (!kind) return failf("Unsupported file type: {}", utils::path_text(path));
  auto row = indexing::upsert_file_from_path(*target.indexing, target.folder_id, utils::path_text(path), *kind, clock.now_unix());
  if (!row) return fail(row.error());
  // A member of a local is not moved implicitly on return, hence the explicit move.
  return std::move(row->file);
}

// The error_code overload keeps a failed removal from throwing; the code is dropped because the
// callers are already returning an error of their own.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The copied files: lone files through the shared copy, pairs under one free stem; the new rows
// paired at the end. Runs under the library lock.
Result<std::vector<db::AFile>> import_copied_files(const std::vector<std::string>& listed, const PasteTarget& target,
                                                   bool group_raw_pairs, const ImportSteps& steps) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  // Keeps the first mention of each path in the order listed: a.jpg, b.jpg, a.jpg gives a.jpg,
  // b.jpg. The comparison is on the exact text, so two spellings of one file count as two.
  for (const auto& p : listed)
    if (utils::is_valid_utf8(p) && has_media_kind(p) && seen.insert(p).second) paths.push_back(p);

  const std::vector<ImportUnit> units = steps.pair_sources(paths, group_raw_pairs);
  ReservedStems reserved;
  // The folder is listed once at most, and only when some unit has a companion, since lone imports
  // are not given `reserved`. A listing that fails ends the import before the first copy.
  for (const auto& unit : units) {
    if (!unit.companion) continue;
    VYX_TRY(reserved, steps.list_dir(target.folder_path));
    break;
  }

  std::vector<db::AFile> rows;
  // A failure does not stop the loop, so the remaining units are still tried; only the last
  // message of each sort is kept.
  std::optional<std::string> pair_failure, lone_failure;
  for (const auto& unit : units) {
    if (unit.companion) {
      auto pair = steps.import_pair(unit, target.folder_id, target.folder_path, reserved);
      if (pair) rows.insert(rows.end(), pair->begin(), pair->end());
      else pair_failure = pair.error();
      continue;
    }
    std::error_code ec;
    // Skipping records no failure, so when nothing but such paths was listed the answer is an
    // empty list, not an error.
    if (!fs::is_regular_file(unit.primary, ec)) continue;  // a folder or a file gone meanwhile
    auto row = steps.import_lone(unit.primary, target.folder_id, target.folder_path);
    if (!row) {
      lone_failure = row.error();
      continue;
    }
    // The listing in `reserved` was made before this copy took its name, so the name is added for
    // the pairs that come later in the loop.
    steps.collect_name(reserved, row->name);
    rows.push_back(std::move(*row));
  }

  // Rows already written are paired before a failure is reported. With three lone files imported
  // and one pair failed, the three rows are still paired, yet the caller gets the message and not
  // the rows. A lone failure beside at least one success is not reported.
  if (!rows.empty()) {
    VYX_TRY_STATUS(steps.pair_rows(target.folder_id, rows, group_raw_pairs));
    if (pair_failure) return failf("clipboard_pair_failed: {}", *pair_failure);
    return rows;
  }
  // With no rows at all, a pair's failure goes before a lone one.
  if (pair_failure) return failf("clipboard_pair_failed: {}", *pair_failure);
  if (lone_failure) return fail(*lone_failure);
  return rows;
}

// The clipboard's picture as a new PNG file with its row.
Result<std::vector<db::AFile>> import_bitmap(clipboard::Provider* board, const PasteTarget& target,
                                             indexing::LibraryBinding& library, const Clock& clock) {
  auto read = clipboard::read_bitmap(board);
  if (!read) return failf("Failed to read clipboard image: {}", read.error());
  // A clipboard without a picture is no failure: the answer is an empty list.
  if (!*read) return std::vector<db::AFile>{};
  const clipboard::ClipboardBitmap& bitmap = **read;
  // The sides are cast to 32 bits for `image::Image` further down, where a larger one would lose
  // its upper bits: 2^32 + 5 would become 5.
  constexpr std::uint64_t kSideLimit = std::uint64_t{1} << 32;
  if (bitmap.width >= kSideLimit) return fail("Clipboard image width is too large");
  if (bitmap.height >= kSideLimit) return fail("Clipboard image height is too large");
  // Both sides are below 2^32, so the pixel count fits; four bytes each may not.
  const std::uint64_t pixels = bitmap.width * bitmap.height;
  // The division is tested first, so `pixels * 4` is evaluated only when it cannot wrap. A picture
  // of 100 by 50 needs 20000 bytes; a longer buffer passes, and just the first 20000 are copied.
  if (pixels > std::numeric_limits<std::uint64_t>::max() / 4 || bitmap.rgba.size() < pixels * 4)
    return fail("Clipboard image data is invalid");

  std::vector<std::uint8_t> rgba(bitmap.rgba.begin(), bitmap.rgba.begin() + std::ptrdiff_t(pixels * 4));
  image::Image picture(image::Layout::rgba8, std::uint32_t(bitmap.width), std::uint32_t(bitmap.height),
                       std::move(rgba));
  auto png = image::encode_png(picture);
  if (!png) return failf("Failed to encode clipboard image: {}", png.error());

  return library.run([&]() -> Result<std::vector<db::AFile>> {
    // A relative (or empty) folder would mean the program's working folder.
    if (!fs::path(target.folder_path).is_absolute()) return fail("Failed to save clipboard image");
    auto saved = utils::save_image_bytes(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()),
                                         "image/png", target.folder_path, clock);
    if (!saved) return fail("Failed to save clipboard image");
    auto row = record_new_file(target, *saved, clock);
    // A pasted picture never stays without its row.
    if (!row) {
      remove_quietly(*saved);
      return fail(row.error());
    }
    return std::vector<db::AFile>{std::move(*row)};
  });
}

}  // namespace

Result<indexing::LibraryBinding> bind_current_library() {
  auto path = db::current_db_path();
  if (!path) return fail(path.error());
  return indexing::LibraryBinding(std::move(*path));
}

Result<std::vector<db::AFile>> import_clipboard_blocking(clipboard::Provider* board, const PasteTarget& target,
                                                         bool group_raw_pairs, indexing::LibraryBinding& library,
                                                         const ImportSteps& steps, const Clock& clock) {
  auto files = clipboard::read_file_list(board);
  // A list with entries decides the matter even when the filter accepts none of them: the result
  // is then empty and the picture is not tried.
  if (files && !files->empty())
    return library.run([&] { return import_copied_files(*files, target, group_raw_pairs, steps); });
  return import_bitmap(board, target, library, clock);
}

bool has_importable_clipboard_blocking(clipboard::Provider* board) {
  if (auto files = clipboard::read_file_list(board)) {
    for (const auto& p : *files) {
      std::error_code ec;
      // With the error_code overload, a path that cannot be examined counts as no file instead of
      // throwing.
      if (fs::is_regular_file(p, ec) && has_media_kind(p)) return true;
    }
  }
  return clipboard::has_bitmap(board);
}

Result<db::AFile> import_file_bytes_blocking(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                             const PasteTarget& target, indexing::LibraryBinding& library,
                                             const Clock& clock) {
  // Any folders in `name` are dropped: "a/b/c.png" becomes "c.png". A name such as "a/" has an
  // empty last part and is refused.
  const std::string base = utils::path_text(fs::path(name).filename());
  if (base.empty() || base == "." || base == ".." || !utils::is_valid_utf8(fs::path(name).filename().native()) ||
      utils::trim(base).empty())
    return fail(std::string(kDropFailed));

  // Written whole beside the destination first: a failed write leaves no short file behind.
  auto incoming = IncomingFile::create(target.folder_path);
  if (!incoming) {
    diag::err("Failed to create file: {}", incoming.error());
    return fail(std::string(kDropFailed));
  }
  if (auto written = incoming->append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      !written) {
    diag::err("Failed to write file: {}", written.error());
    return fail(std::string(kDropFailed));
  }
  // A write error may show up only when the file is flushed or closed, so the content counts as
  // whole only after this succeeds.
  if (auto flushed = incoming->finish(); !flushed) {
    diag::err("Failed to write file: {}", flushed.error());
    return fail(std::string(kDropFailed));
  }

  // `incoming` lives outside the lambda, so when the library has changed and the lambda does not
  // run, its destructor still removes the temporary.
  return library.run([&]() -> Result<db::AFile> {
    auto placed = incoming->place(fs::path(target.folder_path) / base);
    if (!placed) {
      diag::err("Failed to create file: {}", placed.error());
      return fail(std::string(kDropFailed));
    }
    const std::string saved = utils::path_text(*placed);
    diag::out("File saved with name: {}", saved);
    // Once placed, the file is no longer removed by `IncomingFile`, so a refused kind has to be
    // deleted here.
    if (!utils::file_type_from_extension(*placed)) {
      remove_quietly(*placed);
      return failf("Unsupported file type: {}", saved);
    }
    // A failed row leaves the saved file: the folder's next sync records it.
    return record_new_file(target, *placed, clock);
  });
}

}  // namespace vyx::paste
