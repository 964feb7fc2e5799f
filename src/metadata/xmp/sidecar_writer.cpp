// write_xmp_sidecar: per file, read the library's values, choose the sidecar through the
// batch's own folder index, edit its text, and put the result in place through the atomic
// write: a new sidecar only where no file is yet, an existing one only while its bytes are
// still the ones the edit started from.
#include "metadata/xmp/sidecar_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "metadata/files/sidecars.hpp"
#include "metadata/packets/packets.hpp"
#include "metadata/xmp/sidecar_editor.hpp"
#include "metadata/xmp/vocabulary.hpp"
#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "t_sqlite/xmp_rows.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::xmp {
namespace {

namespace fs = std::filesystem;

// One sidecar batch at a time in the process.
std::mutex g_writer_lock;
// Temporary names: the process id keeps processes apart, the counter this process's files.
std::atomic<std::uint64_t> g_temp_counter{0};

// The title loop in write_one uses one index for the key, the column with its dirty bit and the
// loaded value. This checks only that the lengths agree; the order of the two tables has to be
// kept equal by hand.
static_assert(kTitleFieldKeys.size() == db::kXmpTitleColumns.size());
using db::XmpFileValues;
using db::XmpTagRow;

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

// The name is joined to the folder in write_one, so it must not be able to lead elsewhere: "a/b"
// and ".." are refused, and so is a NUL, which would end the path early in a system call.
bool is_single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// choose_sidecar fills in only the path. write_one adds old_bytes once it has found that the file
// exists.
struct Choice {
  fs::path sidecar;
  std::optional<std::string> old_bytes;  // none for a new sidecar
};

// An entry under the full file name wins over one under the stem, and with neither the name is
// new: "a.jpg" gets "a.jpg.xmp", so that "a.png" beside it does not share the sidecar. The lock is
// held to the end because d points into the shared index; the returned path is a copy and outlives
// it.
Result<Choice> choose_sidecar(sidecars::SharedBatchIndex& index, const fs::path& media) {
  const fs::path dir = media.parent_path();
  const std::string name = media.filename().native(), stem = media.stem().native();
  std::lock_guard lock(index.mutex);
  VYX_TRY(const sidecars::DirSidecars* d, sidecars::cached_sidecar_dir_index(index, dir));
  if (auto it = d->by_key.find(name); it != d->by_key.end()) return Choice{it->second, {}};
  if (auto it = d->by_key.find(stem); it != d->by_key.end()) {
    auto others = d->others_by_stem.find(stem);
    // With more than one file counted under the stem, saving one file's values would also change
    // what the others read from that sidecar.
    if (others != d->others_by_stem.end() && others->second > 1) return refuse(kSharedStemSidecar);
    return Choice{it->second, {}};
  }
  return Choice{dir / fmt::format("{}.xmp", name), {}};
}

void record_written(sidecars::SharedBatchIndex& index, const fs::path& sidecar) {
  std::lock_guard lock(index.mutex);
  sidecars::record_batch_sidecar(index, sidecar);
}

// Everything that can refuse comes before atomic_write, so an early return leaves the disk as it
// was. The title bits are cleared last: after a failed write they are still set, and a retry
// writes those fields again.
Status write_one(sqlite::Connection& c, sidecars::SharedBatchIndex& index, std::int64_t id,
                 const SidecarWriterHooks& hooks) {
  VYX_TRY(XmpFileValues v, db::load_xmp_file_values(c, id));

  MergeInputs in;
  std::set<std::string> lowered;
  for (const XmpTagRow& t : v.tags) {
    // The first spelling wins: tags named "Sky" and "sky" give the one subject "Sky". Paths are
    // collected separately, so a tag whose name is a repeat still adds its own path.
    if (lowered.insert(utils::unicode_lower(t.name)).second) in.subjects.push_back(t.name);
    if (t.valid) in.paths.push_back(t.path);
  }

  // This has to come before the join, because joining an absolute name with operator/ would
  // discard the folder.
  if (!is_single_component(v.name)) return refuse(kInvalidCatalogName);
  const fs::path media = fs::path(v.folder) / v.name;

  auto media_stat = platform::stat_path(media, platform::Follow::no_links);
  if (!media_stat) return fail(media_stat.error());
  if (media_stat->kind != platform::EntryKind::regular || utils::is_cloud_only_path(media))
    return refuse(kMediaUnavailable);

  if (v.folder.empty() || media.parent_path().empty()) return refuse(kMissingParentFolder);
  if (!utils::is_valid_utf8(media.filename().native()) || !utils::is_valid_utf8(media.stem().native()))
    return refuse(kInvalidMediaName);

  VYX_TRY(Choice choice, choose_sidecar(index, media));
  std::string packet;
  auto sidecar_stat = platform::stat_path(choice.sidecar, platform::Follow::no_links);
  // Only "not found" means a new sidecar. Any other error, such as a denied folder, stops here,
  // since the file may well exist.
  if (!sidecar_stat && !sidecar_stat.error().not_found()) return fail(sidecar_stat.error());
  const bool exists = sidecar_stat.has_value();
  if (exists) {
    // The raw bytes are kept beside the decoded text: they decide the output encoding and are what
    // the later change check compares with.
    VYX_TRY(choice.old_bytes, check_sidecar_writable(choice.sidecar));
    auto text = packets::decode_xmp_bytes(*choice.old_bytes);
    if (!text) return refuse(kSidecarEncoding);
    packet = std::move(*text);
  } else {
    packet = empty_xmp_packet();
  }

  // Title fields: a NULL is never written; into an existing sidecar only what the user changed.
  std::vector<std::size_t> written_dirty;
  for (std::size_t i = 0; i < kTitleFieldKeys.size(); ++i) {
    if (!v.titles[i]) continue;
    const bool dirty = db::is_dirty(v.dirty, db::kXmpTitleColumns[i].dirty);
    // Example: with an existing sidecar and only the headline dirty, the headline alone is handed
    // to the editor and the sidecar keeps its own title. A new sidecar gets every field that has a
    // value.
    if (exists && !dirty) continue;
    // The pointer is used unchecked, which holds as long as each title key has a row with an XMP
    // name in kTextFields.
    const TextField* f = find_text_field(kTitleFieldKeys[i]);
    in.titles.push_back({{f->xmp_ns, namespace_prefix(f->xmp_ns), f->xmp_name}, *v.titles[i]});
    if (dirty) written_dirty.push_back(i);
  }
  // in.packet is only a view, so the local string must stay unchanged until the merge returns.
  in.packet = packet;
  in.rating = v.rating;
  in.culling = v.culling;
  in.favorite = v.favorite;
  in.comments = v.comments;
  VYX_TRY(MergeOutput merged, merge_xmp_sidecar(in));
  const std::string bytes = encode_like(choice.old_bytes.value_or(""), merged.text);

  platform::AtomicWriteOptions options;
  options.fault = hooks.fault;
  const fs::path dir = choice.sidecar.parent_path();
  // The temporary lies beside the sidecar because a rename is atomic only within one file system.
  options.temp_name = [&dir](const fs::path&) {
    return dir / fmt::format(".vyx-xmp-{}-{}.tmp", ::getpid(), g_temp_counter.fetch_add(1));
  };
  if (exists) {
    // Runs when the temporary is complete, which keeps the time between check and rename short.
    // The repeated check_sidecar_writable also catches a sidecar that has meanwhile become a link
    // or read-only, and comparing whole bytes does not depend on time stamps.
    options.before_rename = [&]() -> Status {
      if (hooks.before_compare) hooks.before_compare(choice.sidecar);
      VYX_TRY(std::string now, check_sidecar_writable(choice.sidecar));
      if (now != *choice.old_bytes) return refuse(kSidecarChanged);
      return ok();
    };
  } else {
    // A sidecar that appeared after the stat above makes the write fail instead of being
    // overwritten.
    options.replace = platform::Replace::never;
  }
  VYX_TRY_STATUS(platform::atomic_write(choice.sidecar, bytes, options));

  record_written(index, choice.sidecar);
  return db::clear_xmp_title_bits(c, id, written_dirty, v.titles);
}

// The failure being reported may be that the row itself could not be read, so the id serves as the
// fallback label.
std::string label_of(sqlite::Connection& c, std::int64_t id) {
  if (auto name = db::load_file_name(c, id)) return *name;
  return fmt::format("File #{}", id);
}

// Code points from 0x10000 up become a surrogate pair. U+1F600 leaves 0xF600, whose upper ten bits
// 0x3D give D83D and lower ten bits 0x200 give DE00; in little-endian order the bytes are 3D D8 00
// DE.
void append_utf16(std::uint32_t cp, bool big, std::string& out) {
  auto unit = [&](std::uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
  } else {
    unit(cp);
  }
}

void append_utf32(std::uint32_t cp, bool big, std::string& out) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big ? 24 - 8 * i : 8 * i;
    out.push_back(static_cast<char>((cp >> shift) & 0xFF));
  }
}

// The code points of valid UTF-8 text.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  // The lead byte alone decides the length, so the input must be valid UTF-8. E2 82 AC starts as
  // 0x02, grows to 0x82 and ends as 0x20AC.
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    if (b < 0x80) cp = b, n = 1;
    else if (b < 0xE0) cp = b & 0x1F, n = 2;
    else if (b < 0xF0) cp = b & 0x0F, n = 3;
    else cp = b & 0x07, n = 4;
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(cp);
    i += n;
  }
}

}  // namespace

std::string encode_like(std::string_view original, std::string_view utf8) {
  enum class Enc { utf8, utf8_mark, utf16le, utf16be, utf32le, utf32be } enc = Enc::utf8;
  // The UTF-32 little-endian mark begins with the UTF-16 one, so the four-byte marks are tested
  // first. Their length is given explicitly because the literals contain NULs.
  if (original.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) enc = Enc::utf32le;
  else if (original.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) enc = Enc::utf32be;
  else if (original.starts_with("\xFF\xFE")) enc = Enc::utf16le;
  else if (original.starts_with("\xFE\xFF")) enc = Enc::utf16be;
  else if (original.starts_with("\xEF\xBB\xBF")) enc = Enc::utf8_mark;
  std::string out;
  switch (enc) {
    case Enc::utf8: return std::string(utf8);
    case Enc::utf8_mark: return "\xEF\xBB\xBF" + std::string(utf8);
    default: {
      const bool big = enc == Enc::utf16be || enc == Enc::utf32be;
      const bool wide = enc == Enc::utf32le || enc == Enc::utf32be;
      // An upper bound: an ASCII byte grows to two or four bytes, longer sequences grow less, and
      // the last 4 leave room for the mark.
      out.reserve(utf8.size() * (wide ? 4 : 2) + 4);
      auto put = [&](std::uint32_t cp) { wide ? append_utf32(cp, big, out) : append_utf16(cp, big, out); };
      put(0xFEFF);  // the mark, written again
      for_each_code_point(utf8, put);
      return out;
    }
  }
  return out;
}

// write_one calls this twice, before the edit and again just before the rename. A link is refused
// because a rename would replace the link itself and not the file it points to.
Result<std::string> check_sidecar_writable(const fs::path& path) {
  auto st = platform::stat_path(path, platform::Follow::no_links);
  if (!st) return fail(st.error());
  if (st->kind != platform::EntryKind::regular || utils::is_cloud_only_path(path)) return refuse(kSidecarUnavailable);
  // Read-only is the mode, not access(W_OK): the super-user passes that test for any file.
  if ((st->mode & 0222) == 0) return refuse(kSidecarReadOnly);
  VYX_TRY(std::string bytes, sidecars::read_sidecar_bytes(path));
  // A read that filled the limit may have been cut short, and writing an edited part back would
  // lose the rest.
  if (bytes.size() == sidecars::kSidecarReadLimit) return refuse(kSidecarTooLarge);
  return bytes;
}

// The folder index lives for one batch, so the next batch looks at the disk afresh. Each id in the
// list ends in exactly one of the two result lists.
SaveBatchResult write_xmp_sidecar(sqlite::Connection& c, const std::vector<std::int64_t>& file_ids,
                                  const SidecarWriterHooks& hooks) {
  std::lock_guard lock(g_writer_lock);
  SaveBatchResult result;
  sidecars::SharedBatchIndex index;
  for (std::int64_t id : file_ids) {
    if (auto written = write_one(c, index, id, hooks); written) {
      result.saved_ids.push_back(id);
    } else {
      result.failures.push_back({id, fmt::format("{}: {}", label_of(c, id), written.error())});
    }
  }
  return result;
}

}  // namespace vyx::xmp
