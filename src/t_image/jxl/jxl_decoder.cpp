// Driving libjxl: one loop feeds 4 KiB chunks and answers the decoder's events; the header
// stage stops at the basic info, the pixel stage at the full image, the orientation stage
// when the Exif box is complete.
#include <jxl/decode.h>

#include <cstring>

#include "t_image/exif/exif_readers.hpp"
#include "t_image/extensions.hpp"
#include "t_image/jxl/jxl.hpp"
#include "t_image/limits.hpp"

namespace vyx::jxl {

// Everything one open file carries between stages. A later `run` picks up where an earlier one
// stopped, so the decoder, the reader and the buffers have to stay together.
struct JxlSource::State {
  std::unique_ptr<JxlDecoder, decltype(&JxlDecoderDestroy)> decoder{nullptr, JxlDecoderDestroy};
  std::optional<image::BufferedReader> reader;
  // libjxl reads its input straight from this buffer, so it must not move or change until `feed`
  // has released it.
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(4096);
  std::size_t filled = 0;
  bool input_closed = false;
  JxlHeader header;
  // The Exif box, once seen in full.
  std::vector<std::uint8_t> exif_box;
  // While this is true libjxl may still write into `exif_box`, whose size is then the buffer's and
  // not yet the box's length.
  bool in_exif_box = false;
  bool exif_done = false;
};

JxlSource::JxlSource(std::unique_ptr<State> s) : state_(std::move(s)) {}
// The destructor and the moves are defined here because destroying the state needs the complete
// `State` type.
JxlSource::~JxlSource() = default;
JxlSource::JxlSource(JxlSource&&) noexcept = default;
JxlSource& JxlSource::operator=(JxlSource&&) noexcept = default;
const JxlHeader& JxlSource::header() const { return state_->header; }

namespace {

using State = JxlSource::State;

enum class Stop { basic_info, full_image, exif };

struct Failure {
  // `text` is then left empty, and the caller words the message itself.
  bool ended = false;  // the file ended before the stop was reached
  std::string text;
};

// Moves what the decoder has not consumed to the front and reads more behind it.
std::expected<bool, Failure> feed(State& s) {
  // The release comes first, since only then may the chunk be moved or resized. It answers how
  // many bytes at the end are unread: with 4096 filled and 100 unused, bytes 3996 to 4095 go to
  // the front.
  const std::size_t unused = JxlDecoderReleaseInput(s.decoder.get());
  if (unused > 0) std::memmove(s.chunk.data(), s.chunk.data() + (s.filled - unused), unused);
  s.filled = unused;
  // A chunk that is still full has no room behind it, so it doubles, for example from 4096 to
  // 8192. A `want` of zero can then only mean the end of the file.
  if (s.filled == s.chunk.size()) s.chunk.resize(s.chunk.size() * 2);  // the decoder wants more at once
  // The smaller of the free room and the rest of the file: 3996 free bytes with 500 left to read
  // give 500. The inner min keeps the unsigned subtraction from wrapping when the position is past
  // the size.
  const std::size_t want = std::size_t(std::min<std::uint64_t>(s.chunk.size() - s.filled,
                                                              s.reader->size() - std::min(s.reader->size(), s.reader->tell())));
  if (want == 0) {
    // The rest of the file goes in before the input is closed: libjxl takes no input after that.
    if (!s.input_closed) {
      JxlDecoderSetInput(s.decoder.get(), s.chunk.data(), s.filled);
      JxlDecoderCloseInput(s.decoder.get());
      s.input_closed = true;
    }
    return false;
  }
  if (auto r = s.reader->read(s.chunk.data() + s.filled, want); !r)
    return std::unexpected(Failure{false, r.error().message});
  s.filled += want;
  JxlDecoderSetInput(s.decoder.get(), s.chunk.data(), s.filled);
  return true;
}

// Called at both events that end a box, the start of the next one and the end of the file; it does
// nothing when no Exif box is open.
void finish_exif_box(State& s) {
  if (!s.in_exif_box) return;
  const std::size_t unused = JxlDecoderReleaseBoxBuffer(s.decoder.get());
  // The unwritten tail is cut off: a 1000-byte box in the 65536-byte buffer leaves 64536 unused,
  // so 1000 remain. This also holds after the buffer has grown, as the tail is counted from the
  // same end.
  s.exif_box.resize(s.exif_box.size() - unused);
  s.in_exif_box = false;
  s.exif_done = true;
}

// Runs the decoder until `stop`. `out` receives the pixels at the full-image stage.
std::expected<void, Failure> run(State& s, Stop stop, image::Image* out) {
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(s.decoder.get());
    switch (status) {
      case JXL_DEC_NEED_MORE_INPUT: {
        auto more = feed(s);
        if (!more) return std::unexpected(more.error());
        // The end of input alone is no failure, because the decoder must still work through the
        // last bytes just handed over.
        if (!*more && s.filled == 0) return std::unexpected(Failure{true, {}});
        break;
      }
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(s.decoder.get(), &info) != JXL_DEC_SUCCESS)
          return std::unexpected(Failure{false, "invalid basic info"});
        s.header = JxlHeader{info.xsize, info.ysize, info.num_color_channels, info.alpha_bits > 0,
                             info.bits_per_sample, info.exponent_bits_per_sample > 0, std::uint32_t(info.orientation)};
        if (stop == Stop::basic_info) return {};
        break;
      }
      case JXL_DEC_BOX: {
        // The start of a box also ends the one before it, so that one is closed before the new
        // type is looked at.
        finish_exif_box(s);
        if (stop == Stop::exif && s.exif_done) return {};
        JxlBoxType type;
        // Only the first Exif box is taken. JXL_TRUE asks for the type inside a Brotli-compressed
        // box, so a compressed Exif box matches too.
        if (!s.exif_done && JxlDecoderGetBoxType(s.decoder.get(), type, JXL_TRUE) == JXL_DEC_SUCCESS &&
            std::memcmp(type, "Exif", 4) == 0) {
          s.exif_box.resize(65536);
          s.in_exif_box = true;
          JxlDecoderSetBoxBuffer(s.decoder.get(), s.exif_box.data(), s.exif_box.size());
        }
        break;
      }
      case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
        const std::size_t unused = JxlDecoderReleaseBoxBuffer(s.decoder.get());
        // The bytes written so far survive the resize, but the vector may move; the rest is
        // therefore set as a new buffer behind them.
        const std::size_t used = s.exif_box.size() - unused;
        // Doubling from 65536 reaches 16 MiB after eight steps; a box that fills even that is
        // refused.
        if (s.exif_box.size() >= (16u << 20)) return std::unexpected(Failure{false, "Exif box too large"});
        s.exif_box.resize(s.exif_box.size() * 2);
        JxlDecoderSetBoxBuffer(s.decoder.get(), s.exif_box.data() + used, s.exif_box.size() - used);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        if (out == nullptr) return std::unexpected(Failure{false, "unexpected image request"});
        const JxlHeader& h = s.header;
        const std::uint32_t channels = h.color_channels + (h.alpha ? 1 : 0);
        JxlDataType type = JXL_TYPE_UINT8;
        image::Layout layout;
        // Both tables are indexed by the channel count less one: grey 0, grey with alpha 1, RGB 2,
        // RGBA 3.
        static constexpr image::Layout k8[] = {image::Layout::grey8, image::Layout::grey_alpha8, image::Layout::rgb8, image::Layout::rgba8};
        static constexpr image::Layout k16[] = {image::Layout::grey16, image::Layout::grey_alpha16, image::Layout::rgb16, image::Layout::rgba16};
        // 8-bit RGB becomes rgb8, 10-bit RGB rgb16 and floating-point RGB rgb32f. Grey has no
        // float layout here, so floating-point grey is delivered in 16 bits.
        if (h.bits_per_sample <= 8 && !h.floating_point) {
          layout = k8[channels - 1];
        } else if ((h.bits_per_sample <= 16 && !h.floating_point) || h.color_channels == 1) {
          layout = k16[channels - 1];
          type = JXL_TYPE_UINT16;
        } else {
          layout = h.alpha ? image::Layout::rgba32f : image::Layout::rgb32f;
          type = JXL_TYPE_FLOAT;
        }
        if (auto b = image::check_pixel_budget(h.width, h.height, channels, image::bytes_per_sample(layout)); !b)
          return std::unexpected(Failure{false, b.error()});
        *out = image::Image(layout, h.width, h.height);
        // The final 0 asks for rows without padding.
        const JxlPixelFormat format{channels, type, JXL_NATIVE_ENDIAN, 0};
        std::size_t size = 0;
        // libjxl fills `size` bytes of the picture's memory, so its count must equal the picture's
        // own before the pointer is handed over.
        if (JxlDecoderImageOutBufferSize(s.decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
            size != out->bytes().size() ||
            JxlDecoderSetImageOutBuffer(s.decoder.get(), &format, out->bytes().data(), size) != JXL_DEC_SUCCESS)
          return std::unexpected(Failure{false, "cannot set the image buffer"});
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        // An animation raises this event for each frame, so the stage ends with the first one.
        if (stop == Stop::full_image) return {};
        break;
      case JXL_DEC_SUCCESS:
        // No box event follows the last box, so it is closed here. The Exif stage succeeds even if
        // the file had no such box, which is why its caller checks `exif_done` afterwards.
        finish_exif_box(s);
        if (stop == Stop::exif) return {};
        return std::unexpected(Failure{true, {}});
      case JXL_DEC_ERROR:
        return std::unexpected(Failure{false, "decoder error"});
      default:
        break;
    }
  }
}

Result<JxlSource> open(const std::filesystem::path& path, bool pixels) {
  auto reader = image::BufferedReader::open(path);
  if (!reader) return failf("Failed to open JXL image: {}", reader.error());
  auto s = std::make_unique<State>();
  s->reader.emplace(std::move(*reader));
  s->decoder.reset(JxlDecoderCreate(nullptr));
  if (!s->decoder) return fail("Failed to initialize JXL decoder: cannot create the decoder");
  int events = JXL_DEC_BASIC_INFO | JXL_DEC_BOX;
  // Without this event libjxl does not ask for an image buffer, so a header or orientation read
  // needs no `out`.
  if (pixels) events |= JXL_DEC_FULL_IMAGE;
  // Keeping the orientation makes libjxl deliver the pixels as stored. `decode_jxl_image` turns
  // them afterwards, and without this setting they would be turned twice.
  if (JxlDecoderSubscribeEvents(s->decoder.get(), events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(s->decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS)
    return fail("Failed to initialize JXL decoder: cannot configure the decoder");
  JxlDecoderSetDecompressBoxes(s->decoder.get(), JXL_TRUE);
  if (auto r = run(*s, Stop::basic_info, nullptr); !r) {
    if (r.error().ended) return fail("reader ended before parsing image header");
    return failf("Failed to initialize JXL decoder: {}", r.error().text);
  }
  return JxlSource(std::move(s));
}

// The Exif box holds a 4-byte offset to the TIFF header, then the TIFF data.
std::optional<std::uint32_t> exif_box_orientation(const std::vector<std::uint8_t>& box) {
  if (box.size() < 4) return std::nullopt;
  // The offset is big-endian and counts from behind itself: bytes 0, 0, 0, 6 put the TIFF data at
  // byte 10.
  const std::uint32_t offset = std::uint32_t(box[0]) << 24 | box[1] << 16 | box[2] << 8 | box[3];
  if (offset > box.size() - 4) return std::nullopt;
  auto exif = exif::parse_exif_lenient(std::span(box).subspan(4 + offset));
  if (!exif) return std::nullopt;
  return exif::primary_orientation(*exif);
}

}  // namespace

bool is_jxl_extension(const std::filesystem::path& path) { return image::extension_is(path, {"jxl"}); }

Result<JxlSource> open_jxl_decoder(const std::filesystem::path& path) { return open(path, false); }

std::uint32_t read_jxl_orientation(const std::filesystem::path& path) {
  auto source = open(path, false);
  if (!source) return 1;
  State& s = source->state();
  const std::uint32_t codestream = s.header.codestream_orientation;
  // An orientation in the codestream wins over Exif; the box is consulted only when the codestream
  // asks for no turn.
  if (codestream >= 2 && codestream <= 8) return codestream;
  // The header stage may already have read the whole Exif box if it came before the codestream;
  // otherwise the same decoder carries on from there.
  if (!s.exif_done && !run(s, Stop::exif, nullptr)) return 1;
  if (!s.exif_done) return 1;
  const std::uint32_t o = exif_box_orientation(s.exif_box).value_or(1);
  return o >= 2 && o <= 8 ? o : 1;
}

Result<image::Image> decode_jxl_image(const std::filesystem::path& path) {
  VYX_TRY(JxlSource source, open(path, true));
  image::Image picture;
  if (auto r = run(source.state(), Stop::full_image, &picture); !r)
    return failf("Failed to decode JXL image: {}", r.error().ended ? std::string("file ended early") : r.error().text);
  // The orientation comes from a second opening of the file, because the first decoder stopped at
  // the image and an Exif box may still lie behind it.
  return image::apply_orientation(std::move(picture), read_jxl_orientation(path));
}

}  // namespace vyx::jxl
