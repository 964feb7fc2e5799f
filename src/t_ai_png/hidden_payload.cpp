/*
 * Recovers a prompt from the lowest alpha bits of a PNG. hidden_alpha_prompt has read_alpha_bits
 * decode the picture with libpng into a packed bit string, then takes the signature, the bit count
 * and the payload from one HiddenBitReader, in that order, since each read moves its position on.
 * The payload is inflated and parsed as JSON, and its "Comment" becomes the text. libpng reports
 * errors by a long jump, so everything the decode allocates for itself belongs to the caller's
 * AlphaDecode.
 */
#include "t_ai_png/hidden_payload.hpp"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <string_view>

#include "t_ai_png/prompt_json.hpp"
#include "t_ai_png/prompt_text.hpp"
#include "t_utils/inflate.hpp"

namespace vyx::ai_png {
namespace {

constexpr std::string_view kStealthSignature = "stealth_pngcomp";

void hidden_png_read(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error does not return: it reaches hidden_png_error, which jumps back into
  // decode_alpha_bits.
  if (!src->read(out, n)) png_error(png, "read failed");
}

// libpng requires that an error handler never return. The 1 makes setjmp yield nonzero, so
// decode_alpha_bits answers false.
[[noreturn]] void hidden_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void hidden_png_warning(png_structp, png_const_charp) {}

// What the decode hands back across libpng's long jump: owned outside the jumping frame, so
// nothing is skipped when an error jumps out.
struct AlphaDecode {
  // Left uncleared: a wide picture's row can be tens of megabytes, and libpng fills it.
  std::unique_ptr<std::uint8_t[]> row;
  std::vector<std::uint8_t> bits;
  std::uint64_t count = 0;
};

// Only plain data lives in this frame: libpng's errors jump back to its setjmp.
bool decode_alpha_bits(png_structp png, png_infop info, AlphaDecode& out) {
  // Must come before the first libpng call here that can fail, because the error handler jumps to
  // this point.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  if (depth != 8 || color != PNG_COLOR_TYPE_RGBA || interlace != PNG_INTERLACE_NONE) return false;
  // Widened before multiplying, since two 32-bit sides can overflow 32 bits. A 4096 x 4096 picture
  // takes exactly 67,108,864 bytes and still passes the test below.
  const std::uint64_t pixels = std::uint64_t(w) * h;
  if (pixels == 0 || pixels * 4 > kMaxDecodeBytes) return false;
  // The row buffer holds four bytes per pixel, and png_read_row writes a whole row, so the two
  // sizes must agree.
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) return false;
  out.count = std::min<std::uint64_t>(pixels, kMaxHiddenBits);
  // Rounded up to whole bytes and zeroed, because the loop below only sets bits: 10 pixels need 2
  // bytes.
  out.bits.assign(static_cast<std::size_t>((out.count + 7) / 8), 0);
  out.row.reset(new std::uint8_t[std::size_t(w) * 4]);
  // Every row is read even for a short payload, because the first column alone reaches down to the
  // last row.
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, out.row.get(), nullptr);
    // Bit number x * H + y: column by column, each column top to bottom.
    for (png_uint_32 x = 0; x < w; ++x) {
      // With h = 3, the pixel x = 1, y = 2 is bit 5, which sets mask 0x80 >> 5 = 0x04 in byte 0.
      const std::uint64_t k = std::uint64_t(x) * h + y;
      // k grows by h with each x, so the rest of this row lies past the limit too; the next row
      // may still have earlier bits.
      if (k >= out.count) break;
      if (out.row[std::size_t(x) * 4 + 3] & 1) out.bits[k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
    }
  }
  return true;
}

std::optional<std::uint32_t> read_be32(HiddenBitReader& r) {
  auto b = collect_packed_bits(r, 4);
  if (!b) return std::nullopt;
  return std::uint32_t((*b)[0]) << 24 | std::uint32_t((*b)[1]) << 16 | std::uint32_t((*b)[2]) << 8 | (*b)[3];
}

}  // namespace

std::optional<bool> HiddenBitReader::next() {
  if (at_ >= count_) return std::nullopt;
  // Bit 10 is in byte 1, shifted right by 7 - 2 = 5, which matches how decode_alpha_bits packs it.
  bool bit = (bits_[at_ / 8] >> (7 - at_ % 8)) & 1;
  ++at_;
  return bit;
}

std::optional<std::vector<std::uint8_t>> collect_packed_bits(HiddenBitReader& reader, std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t byte = 0;
    for (int b = 0; b < 8; ++b) {
      auto bit = reader.next();
      // The bits already taken stay consumed, so the reader cannot be rewound after a failure.
      if (!bit) return std::nullopt;
      byte = static_cast<std::uint8_t>(byte << 1 | (*bit ? 1 : 0));
    }
    out.push_back(byte);
  }
  return out;
}

std::optional<HiddenBitReader> read_alpha_bits(PngSource& source) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, hidden_png_error, hidden_png_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  // Sides and ancillary chunks within the same memory cap as the pixels.
  png_set_user_limits(png, static_cast<png_uint_32>(kMaxDecodeBytes / 4), static_cast<png_uint_32>(kMaxDecodeBytes / 4));
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(kMaxDecodeBytes));
  // libpng keeps this pointer for hidden_png_read, so source must outlive png and stand at the
  // signature.
  png_set_read_fn(png, &source, hidden_png_read);
  AlphaDecode d;
  bool ok = decode_alpha_bits(png, info, d);
  // Freed before ok is looked at, so a failed decode releases the structs too.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return HiddenBitReader(std::move(d.bits), d.count);
}

std::optional<std::string> hidden_alpha_prompt(PngSource& source) {
  auto bits = read_alpha_bits(source);
  if (!bits) return std::nullopt;
  auto sig = collect_packed_bits(*bits, kStealthSignature.size());
  if (!sig || std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size()) != kStealthSignature)
    return std::nullopt;
  auto bit_count = read_be32(*bits);
  // Zero is a multiple of 8 and needs its own test. The upper limit is checked before
  // collect_packed_bits reserves memory: a count of 800 asks for 100 bytes.
  if (!bit_count || *bit_count % 8 != 0 || *bit_count < 1 || *bit_count > kMaxPayloadBits) return std::nullopt;
  auto payload = collect_packed_bits(*bits, *bit_count / 8);
  if (!payload) return std::nullopt;
  auto json_text = utils::inflate_limited(
      std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()), kMaxPromptBytes,
      utils::StreamFormat::gzip);
  if (!json_text) return std::nullopt;
  auto json = parse_prompt_json(*json_text);
  if (!json) return std::nullopt;
  const PromptJson* comment = json->get("Comment");
  if (!comment) return std::nullopt;
  // "Comment" may be the settings object itself or a string. A string is parsed as JSON a second
  // time, and if that fails it is taken as the prompt.
  if (comment->kind != PromptJson::Kind::string) return prompt_parameters(*comment);
  if (auto inner = parse_prompt_json(comment->text)) return prompt_parameters(*inner);
  return push_prompt_part(comment->text);
}

}  // namespace vyx::ai_png
