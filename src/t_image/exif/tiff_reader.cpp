/*
 * Walks a TIFF structure held in memory and turns its entries into fields whose values are
 * little-endian copies. parse_tiff checks the 8-byte header and passes the first directory offset
 * to TiffParser, which works through a queue: reading a directory may append the next one of the
 * chain and the sub-directories its pointer entries name. Damage is noted as text and passed over,
 * while reaching the directory, field or value-byte limit stops the whole walk and keeps the
 * fields gathered so far.
 */
#include "t_image/exif/tiff_reader.hpp"

#include <deque>
#include <unordered_set>

#include "t_image/exif/byte_order.hpp"

namespace vyx::exif {
namespace {

struct PendingDir {
  std::uint64_t offset;
  Ifd ifd;
  std::uint32_t image;
  bool chained;  // part of the IFD0 → IFD1 → ... chain, so its next-directory link is followed
};

const char* ifd_name(Ifd ifd) {
  switch (ifd) {
    case Ifd::primary: return "IFD";
    case Ifd::exif: return "Exif IFD";
    case Ifd::gps: return "GPS IFD";
    case Ifd::interop: return "Interop IFD";
  }
  return "IFD";
}

class TiffParser {
 public:
  // The span is kept without a copy, so the input must stay alive until run() returns.
  TiffParser(std::span<const std::uint8_t> bytes, ByteOrder order)
      : in_(bytes), order_(order), value_budget_(2 * bytes.size()) {}

  Parsed run(std::uint64_t first) {
    Parsed out;
    out.data.order = order_;
    out.data.tiff.assign(in_.begin(), in_.end());
    // This points at a local of run(), so error() and read_entry() may be called only while run()
    // is active.
    out_ = &out;
    queue_.push_back({first, Ifd::primary, 0, true});
    while (!queue_.empty() && !stopped_) {
      PendingDir d = queue_.front();
      queue_.pop_front();
      read_directory(d);
    }
    return out;
  }

 private:
  void error(std::string text) { out_->errors.push_back(std::move(text)); }

  void read_directory(const PendingDir& d) {
    if (d.offset == 0) return;
    // Recording the offset before anything is read breaks cycles; the set is shared by all
    // directory kinds, so a sub-directory cannot reuse a chain directory's offset either.
    if (!visited_.insert(d.offset).second) {
      error(fmt::format("{} at offset {} was seen before", ifd_name(d.ifd), d.offset));
      return;
    }
    if (visited_.size() > kMaxDirectories) {
      error("too many directories");
      stopped_ = true;
      return;
    }
    if (d.offset + 2 > in_.size()) {
      error(fmt::format("{} at offset {} lies past the end of the data", ifd_name(d.ifd), d.offset));
      return;
    }
    std::uint64_t declared = load16(in_.data() + d.offset, order_);
    std::uint64_t entries = declared;
    if (entries > kMaxEntriesPerDirectory) {
      error(fmt::format("{} at offset {} declares {} entries", ifd_name(d.ifd), d.offset, declared));
      entries = kMaxEntriesPerDirectory;
    }
    // Counts the whole 12-byte entries behind the 2-byte count: with 100 bytes of data and a
    // directory at 8, (100 - 8 - 2) / 12 leaves room for 7.
    std::uint64_t fit = (in_.size() - d.offset - 2) / 12;
    if (entries > fit) {
      error(fmt::format("{} at offset {} is cut short after {} of {} entries", ifd_name(d.ifd),
                        d.offset, fit, declared));
      entries = fit;
    }
    for (std::uint64_t i = 0; i < entries && !stopped_; ++i)
      read_entry(d, in_.data() + d.offset + 2 + 12 * i);

    // The link sits right behind the declared entries, so once the count has been cut down its
    // place is not relied on and the chain ends here.
    if (!d.chained || entries != declared) return;
    std::uint64_t link = d.offset + 2 + 12 * declared;
    if (link + 4 > in_.size()) return;  // a missing link ends the chain like a zero one
    std::uint64_t next = load32(in_.data() + link, order_);
    if (next != 0) queue_.push_back({next, Ifd::primary, d.image + 1, true});
  }

  // An entry is a 2-byte tag, a 2-byte type, a 4-byte count and 4 bytes that hold either the value
  // or its offset.
  void read_entry(const PendingDir& d, const std::uint8_t* e) {
    std::uint16_t tag = load16(e, order_);
    std::uint16_t type = load16(e + 2, order_);
    std::uint64_t count = load32(e + 4, order_);
    std::size_t size = type_size(type);
    if (size == 0) {
      error(fmt::format("entry {:#06x} of {} has unknown type {}", tag, ifd_name(d.ifd), type));
      return;
    }
    std::uint64_t total = count * size;  // at most 2^32 × 8: no overflow in 64 bits
    const std::uint8_t* value = e + 8;
    // Values of up to four bytes sit in the entry itself: two 16-bit numbers are inline, three
    // take 6 bytes and are stored elsewhere.
    if (total > 4) {
      std::uint64_t offset = load32(e + 8, order_);
      if (offset + total > in_.size()) {
        error(fmt::format("entry {:#06x} of {}: {} bytes at offset {} lie outside the data", tag,
                          ifd_name(d.ifd), total, offset));
        return;
      }
      value = in_.data() + offset;
    }
    // The budget is charged before the value's memory is allocated, so many entries naming the
    // same large range stop here first.
    if (total > value_budget_) {
      error("values exceed the size limit");
      stopped_ = true;
      return;
    }
    value_budget_ -= total;
    if (out_->data.fields.size() >= kMaxFields) {
      error("too many fields");
      stopped_ = true;
      return;
    }
    Field f{tag, d.ifd, d.image, Value{static_cast<Type>(type), {}}};
    f.value.data.resize(total);
    copy_to_little_endian(value, f.value.data.data(), count, size, type, order_);
    // This reads the converted value and must come before the move below, which empties the field.
    follow_pointer(d, f);
    out_->data.fields.push_back(std::move(f));
  }

  // Queues the sub-directory a pointer tag names.
  void follow_pointer(const PendingDir& d, const Field& f) {
    // A pointer is followed only from the kind of directory it belongs to; elsewhere it is stored
    // as an ordinary field.
    std::optional<Ifd> target;
    if (d.ifd == Ifd::primary && f.tag == kExifPointer) target = Ifd::exif;
    if (d.ifd == Ifd::primary && f.tag == kGpsPointer) target = Ifd::gps;
    if (d.ifd == Ifd::exif && f.tag == kInteropPointer) target = Ifd::interop;
    if (!target) return;
    auto offset = f.value.integer(0);
    if (!offset || *offset < 0) {
      error(fmt::format("pointer {:#06x} is not an offset", f.tag));
      return;
    }
    // The sub-directory inherits the image number of its parent, and its own next-directory link
    // is not followed.
    queue_.push_back({static_cast<std::uint64_t>(*offset), *target, d.image, false});
  }

  std::span<const std::uint8_t> in_;
  ByteOrder order_;
  std::uint64_t value_budget_;
  Parsed* out_ = nullptr;
  std::deque<PendingDir> queue_;
  std::unordered_set<std::uint64_t> visited_;
  bool stopped_ = false;
};

}  // namespace

Result<Parsed> parse_tiff(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return fail("TIFF header is too short");
  ByteOrder order;
  if (bytes[0] == 'I' && bytes[1] == 'I') order = ByteOrder::little;
  else if (bytes[0] == 'M' && bytes[1] == 'M') order = ByteOrder::big;
  else return fail("Invalid TIFF byte order mark");
  std::uint16_t magic = load16(bytes.data() + 2, order);
  if (magic == 43) return fail("BigTIFF is not supported");
  if (magic != 42) return fail("Invalid TIFF header");
  Parsed out = TiffParser(bytes, order).run(load32(bytes.data() + 4, order));
  // With no field at all, the first recorded damage becomes the error; a single field is enough
  // for a partial result.
  if (out.data.fields.empty())
    return fail(out.partial() ? out.errors.front() : std::string("TIFF data holds no fields"));
  return out;
}

}  // namespace vyx::exif
