// The Exiv2 adapter. Exiv2 reads straight from our buffer (its memory I/O copies only on
// write). Its XMP data is not used: the packet it found goes through our parser instead.
#include <exiv2/exiv2.hpp>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "metadata/embedded/exiv2_names.hpp"
#include "metadata/embedded/format_records.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "metadata/packets/packets.hpp"
#include "metadata/xmp/utf8.hpp"
#include "t_utils/text.hpp"

namespace vyx::metadata {
namespace {

// Counts calls to read_metadata_tags, including those given empty content and those that fail.
std::atomic<std::uint64_t> g_reads{0};
// Guards the XMP toolkit inside Exiv2, which has global state and does no locking of its own.
std::mutex g_xmp_toolkit_mutex;

// Exiv2 calls this with lock true on entering the toolkit and false on leaving it; data is the
// mutex pointer registered in init_metadata_reader.
void xmp_toolkit_lock(void* data, bool lock) {
  auto* m = static_cast<std::mutex*>(data);
  if (lock) m->lock();
  else m->unlock();
}

// The video types of Exiv2's video headers (riffvideo.hpp, matroskavideo.hpp, quicktimevideo.hpp,
// asfvideo.hpp), which exiv2.hpp does not include.
constexpr int kRiff = 20, kMatroska = 21, kQuickTime = 22, kAsf = 24;

// Exiv2's video readers are experimental and XMP sidecars are not media: neither is read.
bool readable_type(int type) {
  switch (type) {
    case Exiv2::ImageType::none:
    case Exiv2::ImageType::xmp:
    case Exiv2::ImageType::tga:  // no metadata, and told apart only by the file name
    case Exiv2::ImageType::bmp:
    case kRiff:
    case kMatroska:
    case kQuickTime:
    case kAsf:
      return false;
    default:
      return true;
  }
}

// ISO BMFF is read for still images only (HEIF, AVIF, CR3, JPEG XL), never for MP4 or MOV.
bool still_image_bmff(std::string_view c) {
  // Content that does not start with an ftyp box passes here, so false is returned only for an
  // ftyp box whose major brand, bytes 8 to 11, is not listed. A brand of "isom" is refused, "heic"
  // accepted.
  if (c.size() < 12 || c.substr(4, 4) != "ftyp") return true;  // JPEG XL: its signature box comes first
  static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1",
                                                 "msf1", "avif", "avis", "crx ", "jxl "};
  std::string_view major = c.substr(8, 4);
  for (auto b : kBrands)
    if (major == b) return true;
  return false;
}

// Strips the NUL padding at the end of fixed-length fields, then replaces invalid UTF-8, so the
// text put in records is valid UTF-8.
std::string text_of(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return utils::is_valid_utf8(s) ? s : utils::utf8_lossy(s);
}

// One component as text. The rational 1/200 gives "0.005".
std::string number_text(const Exiv2::Value& v, long i) {
  switch (v.typeId()) {
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
      Exiv2::Rational r = v.toRational(i);
      // A zero denominator must not reach the division: 0/0 becomes "0", 5/0 "inf" and -5/0
      // "-inf".
      if (r.second == 0) return r.first == 0 ? "0" : (r.first > 0 ? "inf" : "-inf");
      double d = static_cast<double>(r.first) / static_cast<double>(r.second);
      return fmt::format("{}", d);
    }
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
      return fmt::format("{}", v.toFloat(i));
    default:
      return std::to_string(v.toLong(i));
  }
}

// UCS-2 little-endian bytes (the Windows XP fields) as UTF-8, up to the first zero unit.
std::optional<std::string> ucs2le(const Exiv2::Value& v) {
  long n = v.count();
  // An odd byte count cannot be two-byte units; raw_value then falls back to a list of numbers.
  if (n % 2) return std::nullopt;
  std::u16string units;
  for (long i = 0; i + 1 < n; i += 2) {
    // Each component is one byte, low byte first, and the masks drop the sign extension of signed
    // bytes. Bytes 41 00 42 00 00 00 (hex) give "AB".
    auto u = static_cast<char16_t>((v.toLong(i) & 0xFF) | ((v.toLong(i + 1) & 0xFF) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return xmp::utf16_to_utf8(units);
}

// Picks the value kind from the Exiv2 type: text for strings and dates, bytes for undefined, a
// scalar for one number and a list for several. The name matters only for the XP fields, which are
// text stored as a byte array.
TagValue raw_value(const Exiv2::Value& v, std::string_view name) {
  switch (v.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::date:
    case Exiv2::time:
    case Exiv2::xmpText:
      return TagValue::make_text(text_of(v.toString()));
    case Exiv2::comment:
      // comment() removes the charset marker that toString() would leave in front of a user
      // comment.
      return TagValue::make_text(text_of(static_cast<const Exiv2::CommentValue&>(v).comment()));
    case Exiv2::undefined: {
      std::string bytes(static_cast<std::size_t>(v.size()), '\0');
      if (!bytes.empty()) v.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
      return TagValue::make_bytes(std::move(bytes));
    }
    default:
      break;
  }
  if (name.starts_with("XP") && (v.typeId() == Exiv2::unsignedByte || v.typeId() == Exiv2::signedByte)) {
    if (auto s = ucs2le(v)) return TagValue::make_text(std::move(*s));
  }
  long n = v.count();
  // A count of zero is not a scalar: it falls through and gives an empty list.
  if (n == 1) return TagValue::make_scalar(number_text(v, 0));
  std::vector<TagValue> items;
  items.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) items.push_back(TagValue::make_scalar(number_text(v, i)));
  return TagValue::make_list(std::move(items));
}

void append_exif(const Exiv2::ExifData& exif, const ReaderOptions& options, TagRecords& out) {
  for (const auto& md : exif) {
    std::string group = md.groupName();
    std::string name(exif_tag_name(group, md.tagName()));
    auto g = exif_groups(group);
    // The filter sees the renamed tag and the record's group, so options must use the record
    // names, not Exiv2's. It runs before the value is converted or printed, so unwanted tags cost
    // little.
    if (!options.wants(name, g.group0)) continue;
    TagRecord r;
    r.group0 = std::move(g.group0);
    r.group1 = std::move(g.group1);
    r.name = std::move(name);
    r.raw = raw_value(md.value(), r.name);
    // The mask conversion sets both raw and printed, so Exiv2's own printing is skipped for these
    // tags.
    if (is_af_point_mask(group, r.name)) {
      af_point_mask_to_indexes(r);
      out.push_back(std::move(r));
      continue;
    }
    try {
      // Some tags are interpreted with the help of others, so the whole Exif set is passed. A
      // printer that throws costs only this tag its readable form, not the whole read.
      r.printed = text_of(md.print(&exif));
    } catch (const std::exception&) {
      r.printed = r.raw.text;
    }
    out.push_back(std::move(r));
  }
  // The lens may sit under different maker tags, so Exiv2 is asked to find it and the result goes
  // under one Composite name. A failure here just leaves the record out.
  if (options.wants("LensID")) {
    try {
      auto lens = Exiv2::lensName(exif);
      if (lens != exif.end()) {
        TagRecord r;
        r.group0 = r.group1 = "Composite";
        r.name = "LensID";
        r.raw = TagValue::make_scalar(text_of(lens->toString()));
        r.printed = text_of(lens->print(&exif));
        out.push_back(std::move(r));
      }
    } catch (const std::exception&) {
    }
  }
}

// IPTC datasets that repeat (Keywords, By-line...) become one record with a list.
void append_iptc(const Exiv2::IptcData& iptc, const ReaderOptions& options, TagRecords& out) {
  // Maps a record name to its index in out. An index stays valid when push_back reallocates the
  // vector, where a pointer or reference would not.
  std::map<std::string, std::size_t> at;
  for (const auto& md : iptc) {
    if (md.groupName() != "Application2") continue;
    std::string name(iptc_tag_name(md.tagName()));
    if (!options.wants(name, "IPTC")) continue;
    std::string text = text_of(md.toString());
    auto it = at.find(name);
    if (it != at.end()) {
      TagRecord& r = out[it->second];
      // The first repeat turns the single text into a list, and later ones append. Keywords "sea"
      // then "sky" end as the list sea, sky with "sea, sky" printed.
      if (r.raw.kind != TagValue::Kind::list) r.raw = TagValue::make_list({r.raw});
      r.raw.list.push_back(TagValue::make_text(text));
      r.printed += ", " + text;
      continue;
    }
    TagRecord r;
    r.group0 = r.group1 = "IPTC";
    r.name = name;
    r.raw = TagValue::make_text(text);
    r.printed = text;
    at[name] = out.size();
    out.push_back(std::move(r));
  }
}

// The printed text is copied from raw before raw is moved into the record; the order of these two
// lines matters.
TagRecord format_record(const char* group, const char* name, TagValue raw) {
  TagRecord r;
  r.group0 = r.group1 = group;
  r.name = name;
  r.printed = raw.text;
  r.raw = std::move(raw);
  return r;
}

void append_format_records(std::string_view content, Exiv2::Image& image, const ReaderOptions& options,
                           TagRecords& out) {
  if (options.wants("ProfileDescription")) {
    std::string_view icc;
    if (image.iccProfileDefined()) {
      const Exiv2::DataBuf* buf = image.iccProfile();
      icc = std::string_view(reinterpret_cast<const char*>(buf->pData_), static_cast<std::size_t>(buf->size_));
    }
    // Declared outside the block below because icc may become a view of it and is still read
    // afterwards.
    std::string from_exif;
    // The image's own profile wins; the Exif tag is tried only when that is absent or empty, as
    // with TIFF-based files that carry the profile as a tag.
    if (icc.empty()) {
      auto it = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
      if (it != image.exifData().end() && it->value().typeId() == Exiv2::undefined) {
        from_exif.resize(static_cast<std::size_t>(it->value().size()));
        it->value().copy(reinterpret_cast<Exiv2::byte*>(from_exif.data()), Exiv2::littleEndian);
        icc = from_exif;
      }
    }
    if (auto d = icc_profile_description(icc))
      out.push_back(format_record("ICC_Profile", "ProfileDescription", TagValue::make_text(*d)));
  }
  if (options.wants("BitsPerSample")) {
    // The helpers here and below check the content's own signature or markers, so other formats
    // add no record.
    if (auto p = jpeg_sample_precision(content))
      out.push_back(format_record("File", "BitsPerSample", TagValue::make_scalar(std::to_string(*p))));
  }
  if (options.wants("BitDepth")) {
    if (auto d = png_bit_depth(content))
      out.push_back(format_record("PNG", "BitDepth", TagValue::make_scalar(std::to_string(*d))));
  }
}

void append_xmp(std::string_view content, const std::string& packet, const ReaderOptions& options, TagRecords& out) {
  if (packet.empty()) return;
  // The whole packet is kept as one record with raw text only, and printed is left unset. The
  // individual properties are filtered separately below.
  if (options.wants("XMP")) {
    TagRecord r;
    r.group0 = r.group1 = "XMP";
    r.name = "XMP";
    r.raw = TagValue::make_text(packet);
    out.push_back(std::move(r));
  }
  // Both packets are parsed into a local list first, since the parser applies no filter; the main
  // packet's records stay ahead of the extended ones.
  TagRecords records;
  append_xmp_records(packet, records);
  // A JPEG's Extended XMP belongs to the same XMP.
  if (auto ext = packets::jpeg_extended_xmp(content)) {
    if (auto text = packets::decode_xmp_bytes(*ext)) append_xmp_records(*text, records);
  }
  for (auto& r : records)
    if (options.wants(r.name, r.group0)) out.push_back(std::move(r));
}

}  // namespace

// A tag is wanted when its name or its group is listed. An empty group0 never matches a group, so
// such a tag must be listed by name or taken through all.
bool ReaderOptions::wants(std::string_view name, std::string_view group0) const {
  if (all) return true;
  for (const auto& n : names)
    if (n == name) return true;
  for (const auto& g : groups)
    if (!group0.empty() && g == group0) return true;
  return false;
}

// One configuration per thread: a change made through the reference affects later reads on this
// thread only and needs no lock.
ReaderOptions& metadata_options_tls() {
  thread_local ReaderOptions options;
  return options;
}

// Process-wide Exiv2 setup, run once however many threads arrive together; the others wait until
// it is done. ISO BMFF support is off in Exiv2 until it is enabled.
void init_metadata_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(xmp_toolkit_lock, &g_xmp_toolkit_mutex);
    Exiv2::enableBMFF(true);
  });
}

std::uint64_t metadata_reads() { return g_reads.load(); }

// Records are appended in the order Exif, lens, IPTC, XMP, then format fields. Empty content and
// types not read give an empty list, not an error. An exception that gets this far gives its
// message as the error, and the records gathered so far are dropped.
Result<TagRecords> read_metadata_tags(std::string_view content, const ReaderOptions& options) {
  init_metadata_reader();
  g_reads.fetch_add(1);
  TagRecords out;
  if (content.empty()) return out;
  try {
    const auto* bytes = reinterpret_cast<const Exiv2::byte*>(content.data());
    long size = static_cast<long>(content.size());
    // Telling the type reads headers; content too short for any of them is no known type.
    int type = Exiv2::ImageType::none;
    try {
      type = Exiv2::ImageFactory::getType(bytes, size);
    } catch (const Exiv2::AnyError&) {
    }
    if (!readable_type(type)) return out;
    if (type == Exiv2::ImageType::bmff && !still_image_bmff(content)) return out;
    // The image refers to content without owning it, so the caller's buffer must outlive this
    // call.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes, size);
    if (!image.get()) return out;
    // Fills the Exif, IPTC, XMP packet and ICC data that the calls below take from the image;
    // before it they are empty.
    image->readMetadata();
    append_exif(image->exifData(), options, out);
    append_iptc(image->iptcData(), options, out);
    append_xmp(content, image->xmpPacket(), options, out);
    append_format_records(content, *image, options, out);
  } catch (const Exiv2::AnyError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return out;
}

}  // namespace vyx::metadata
