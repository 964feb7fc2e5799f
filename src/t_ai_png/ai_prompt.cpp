/*
 * Finds the image-generation prompt in a PNG by walking its chunks once and keeping the
 * best-ranked text. read_ai_prompt_metadata filters by path, opens the file and hands it to
 * read_prompt_from_source, which checks the signature and passes each text chunk through
 * decode_text_chunk and then candidate_of. A chunk that yields nothing is passed over, but a
 * failed read or skip inside a chunk ends the search with none. The pixels are decoded only when
 * no chunk gave a candidate.
 */
#include "t_ai_png/ai_prompt.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "t_ai_png/hidden_payload.hpp"
#include "t_ai_png/prompt_json.hpp"
#include "t_ai_png/prompt_text.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::ai_png {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PromptCandidate {
  int rank = 0;
  std::string text;
};

struct TextChunk {
  std::string keyword;
  std::string text;
};

// PNG stores integers most significant byte first: 00 00 01 02 reads as 258.
std::uint32_t chunk_be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The keyword and text of a tEXt, zTXt or iTXt chunk's data, or none when it is malformed.
std::optional<TextChunk> decode_text_chunk(std::string_view type, std::string_view data) {
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  TextChunk c;
  c.keyword = latin1_or_utf8_text(data.substr(0, nul));
  std::string_view rest = data.substr(nul + 1);
  if (type == "tEXt") {
    c.text = latin1_or_utf8_text(rest);
    return c;
  }
  if (type == "zTXt") {
    if (rest.size() < 2 || rest[0] != 0) return std::nullopt;  // method 0, and data after it
    // The method byte is dropped before inflating; true lets the inflated text fall back to
    // Latin-1.
    auto text = inflate_text_chunk(rest.substr(1), true);
    if (!text) return std::nullopt;
    c.text = std::move(*text);
    return c;
  }
  // iTXt: flag, method, language tag NUL, translated keyword NUL, text.
  if (rest.size() < 2) return std::nullopt;
  const auto flag = static_cast<unsigned char>(rest[0]);
  const auto method = static_cast<unsigned char>(rest[1]);
  // The method byte counts only when the flag says the text is compressed; with flag 0 any value
  // passes.
  if (flag > 1 || (flag == 1 && method != 0)) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t lang_end = rest.find('\0');
  if (lang_end == std::string_view::npos) return std::nullopt;
  // Both fields may be empty, so the second search starts right after the first NUL: in
  // "\0\0hello" the NULs are at 0 and 1 and the body is "hello".
  const std::size_t key_end = rest.find('\0', lang_end + 1);
  if (key_end == std::string_view::npos) return std::nullopt;
  std::string_view body = rest.substr(key_end + 1);
  if (flag == 1) {
    auto text = inflate_text_chunk(body, false);
    if (!text) return std::nullopt;
    c.text = std::move(*text);
  } else {
    // An iTXt chunk is UTF-8 by the PNG standard, so other bytes reject it instead of being read
    // as Latin-1 as in tEXt.
    if (!utils::is_valid_utf8(body)) return std::nullopt;
    c.text = std::string(body);
  }
  return c;
}

// The candidate a chunk gives, by its keyword.
std::optional<PromptCandidate> candidate_of(const TextChunk& c) {
  // Keywords match in any letter case and with blanks around them, so " Parameters" counts as
  // "parameters".
  const std::string key = utils::ascii_lower(utils::trim(c.keyword));
  if (key == "parameters") {
    if (auto t = push_prompt_part(c.text)) return PromptCandidate{100, std::move(*t)};
    return std::nullopt;
  }
  if (key == "sd-metadata" || key == "invokeai_metadata" || key == "metadata" || key == "comment") {
    // These keywords count only with JSON inside: a comment of plain words gives no candidate and
    // so cannot keep the alpha channel from being tried.
    auto json = parse_prompt_json(c.text);
    if (!json) return std::nullopt;
    if (auto t = prompt_parameters(*json)) return PromptCandidate{90, std::move(*t)};
    return std::nullopt;
  }
  if (key == "prompt") {
    if (auto t = node_graph_prompt(c.text)) return PromptCandidate{80, std::move(*t)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_prompt_from_source(PngSource& source) {
  std::uint8_t sig[8];
  if (!source.read(sig, 8) || std::memcmp(sig, kPngSignature, 8) != 0) return std::nullopt;

  std::vector<PromptCandidate> candidates;
  std::string data;
  // Every chunk counts towards the limit, not just text ones; when it is reached, the candidates
  // found so far still compete.
  for (std::size_t n = 0; n < kMaxPromptChunks; ++n) {
    std::uint8_t head[8];
    // A stream that ends where a chunk header should begin is treated like IEND, so earlier
    // candidates survive a missing end chunk.
    if (!source.read(head, 8)) break;
    const std::uint32_t length = chunk_be32(head);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IEND") break;
    const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
    if (!text || length > kMaxTextChunkBytes) {
      // Four more bytes for the CRC. The sum is made in 64 bits because a length of 0xFFFFFFFF
      // plus 4 would wrap to 3 in 32 bits and lose the chunk boundary.
      if (!source.skip(std::uint64_t(length) + 4)) return std::nullopt;
      continue;
    }
    data.resize(std::size_t(length) + 4);  // the data and its CRC, which is not checked
    if (!source.read(reinterpret_cast<std::uint8_t*>(data.data()), data.size())) return std::nullopt;
    // The view stops before the CRC; data is reused by the next text chunk, so decode_text_chunk
    // copies what it keeps.
    auto chunk = decode_text_chunk(type, std::string_view(data).substr(0, length));
    if (!chunk) continue;
    if (auto c = candidate_of(*chunk)) candidates.push_back(std::move(*c));
  }
  if (!candidates.empty()) {
    // The highest rank; the earliest chunk among equal ranks.
    auto best = std::max_element(candidates.begin(), candidates.end(),
                                 [](const auto& a, const auto& b) { return a.rank < b.rank; });
    return std::move(best->text);
  }
  // The walk has used up this source, and the pixel decoder needs the bytes again from the
  // signature on.
  auto again = source.reopen();
  if (!again) return std::nullopt;
  return hidden_alpha_prompt(*again);
}

std::optional<std::string> read_ai_prompt_metadata(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4 || !utils::ascii_iequals(std::string_view(ext).substr(1), "png")) return std::nullopt;
  // Asked before the open, so that a cloud-only path is not opened here.
  if (utils::is_cloud_only_path(path)) return std::nullopt;
  auto source = PngFileSource::open(path);
  if (!source) return std::nullopt;
  return read_prompt_from_source(*source);
}

}  // namespace vyx::ai_png
