// read_af_areas: the file mapped once; the four kinds of records read through a per-thread
// reader configuration; the raw maker note from the EXIF reader only when a Nikon needs it.
#include <fcntl.h>
#include <unistd.h>

#include "metadata/embedded/file_content.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "t_af_area/af_area.hpp"
#include "t_image/exif/exif_readers.hpp"

namespace vyx::af {
namespace {

constexpr std::uint16_t kMakerNoteTag = 0x927C;
constexpr std::uint16_t kOrientationTag = 0x0112;

const metadata::ReaderOptions& af_reader_options() {
  thread_local const metadata::ReaderOptions options{false, {"Make", "Model", "Orientation"}, {"MakerNotes"}};
  return options;
}

std::optional<NikonMakerNote> maker_note_of(const exif::ExifData& data) {
  const exif::Field* note = data.find_primary_first(kMakerNoteTag, exif::Ifd::exif);
  if (!note) return std::nullopt;
  NikonMakerNote out;
  out.bytes = note->value.data;
  // No range check: values other than 2 to 8 leave the rectangle as it is.
  if (const exif::Field* o = data.find(kOrientationTag, exif::Ifd::primary))
    if (auto v = o->value.integer()) out.orientation = *v;
  return out;
}

}  // namespace

Result<std::vector<AfArea>> read_af_areas(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  VYX_TRY(platform::FileStat st, platform::stat_fd(fd.get()));
  VYX_TRY(metadata::FileContent content, metadata::FileContent::load(fd.get(), st, path));
  const std::string_view bytes = content.bytes();
  VYX_TRY(metadata::TagRecords records, metadata::read_metadata_tags(bytes, af_reader_options()));
  MakerNoteSource maker_note = [&]() -> std::optional<NikonMakerNote> {
    if (auto exif = exif::read_file_exif(path))
      if (auto note = maker_note_of(*exif)) return note;
    const std::size_t n = std::min(bytes.size(), kNikonExifReadLimit);
    auto head = exif::parse_exif_from_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), n));
    if (!head) return std::nullopt;
    return maker_note_of(*head);
  };
  return af_areas_from_records(records, maker_note);
}

}  // namespace vyx::af
