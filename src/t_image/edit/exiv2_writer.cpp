/*
 * Loads EXIF into memory, from a source file or from a ready block, and hands it to one shared
 * routine that replaces the destination's EXIF. Both entry points initialise the metadata library
 * first and do their Exiv2 work inside a wrapper that turns exceptions into error statuses. The
 * source is only read; stale tags are erased from a copy.
 */
#include "t_image/edit/exiv2_writer.hpp"

#include <exiv2/exiv2.hpp>

#include "metadata/embedded/tag_reader.hpp"

namespace vyx::edit {
namespace {

// The tags whose values no longer describe the edited picture, in the order they are erased.
constexpr const char* kStaleKeys[] = {
    "Exif.Image.Orientation",          "Exif.Thumbnail.Orientation",
    "Exif.Image.ImageWidth",           "Exif.Thumbnail.ImageWidth",
    "Exif.Image.ImageLength",          "Exif.Thumbnail.ImageLength",
    "Exif.Photo.PixelXDimension",      "Exif.Photo.PixelYDimension",
    "Exif.Image.JPEGInterchangeFormat", "Exif.Thumbnail.JPEGInterchangeFormat",
    "Exif.Image.JPEGInterchangeFormatLength", "Exif.Thumbnail.JPEGInterchangeFormatLength",
};

// Searches again after each erase, because erasing invalidates the iterator and a key can occur
// more than once.
void erase_all(Exiv2::ExifData& exif, const char* key) {
  const Exiv2::ExifKey k(key);
  for (auto it = exif.findKey(k); it != exif.end(); it = exif.findKey(k)) exif.erase(it);
}

template <class Fn>
Status guarded(Fn fn) {
  try {
    fn();
    return ok();
  } catch (const Exiv2::AnyError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Throws on failure, so it must be called inside guarded.
void write_exif(const std::filesystem::path& destination, const Exiv2::ExifData& exif) {
  Exiv2::Image::AutoPtr out = Exiv2::ImageFactory::open(destination.string());
  if (!out.get()) throw Exiv2::Error(Exiv2::kerFileOpenFailed, destination.string(), "open", "");
  // Loads the destination's other metadata, such as XMP, so that writeMetadata keeps it;
  // setExifData then replaces the EXIF as a whole.
  out->readMetadata();
  out->setExifData(exif);
  out->writeMetadata();
}

}  // namespace

Status exiv2_copy_exif(const std::filesystem::path& source, const std::filesystem::path& destination) {
  metadata::init_metadata_reader();
  return guarded([&] {
    Exiv2::Image::AutoPtr in = Exiv2::ImageFactory::open(source.string());
    if (!in.get()) throw Exiv2::Error(Exiv2::kerFileOpenFailed, source.string(), "open", "");
    in->readMetadata();
    Exiv2::ExifData exif = in->exifData();
    for (const char* key : kStaleKeys) erase_all(exif, key);
    write_exif(destination, exif);
  });
}

Status exiv2_write_exif_block(std::span<const std::uint8_t> tiff, const std::filesystem::path& destination) {
  metadata::init_metadata_reader();
  return guarded([&] {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
    write_exif(destination, exif);
  });
}

}  // namespace vyx::edit
