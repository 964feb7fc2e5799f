/*
 * Checks how the generation prompt is read from a PNG, first from its text chunks and then from
 * bits hidden in the alpha channel. Most tests build a PNG in memory and pass it through
 * `prompt_of_bytes`, where an empty optional means that no prompt was found; the file tests go
 * through a real path instead. The JSON, text cutting and inflating steps are also tested by
 * themselves, with their limits on size and nesting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "png_fixture.hpp"
#include "t_ai_png/ai_prompt.hpp"
#include "t_ai_png/hidden_payload.hpp"
#include "t_ai_png/prompt_json.hpp"
#include "t_ai_png/prompt_text.hpp"
#include "testkit.hpp"

namespace vyx::ai_png {
namespace {

using namespace ai_png_test;
using testkit::TempDir;
using testkit::write_file;

// The source gets a span over `bytes` and not a string of its own, so the string has to outlive
// the read; here it does, because the result is returned by value.
std::optional<std::string> prompt_of_bytes(const std::string& bytes) {
  PngMemorySource src(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return read_prompt_from_source(src);
}

// The sampler node's links decide the roles: "positive" points to node 6 and "negative" to node 7.
// The expected text has the fox without its outer spaces and no line for the seed, although the
// graph holds one.
const char* kGraph = R"({
  "3": {"class_type": "KSampler", "inputs": {"positive": ["6", 0], "negative": ["7", 0], "seed": 5}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": " a red fox "}},
  "7": {"class_type": "CLIPTextEncodeSDXL", "inputs": {"text": "blurry"}}
})";

// Without a sampler nothing tells positive from negative, so the texts are put in sorted order.
// The repeated "apple" shows that duplicates are dropped.
const char* kUnlinkedGraph = R"({
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "zebra"}},
  "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "apple"}},
  "8": {"class_type": "CLIPTextEncode", "inputs": {"text": "apple"}}
})";

struct ChunkCase {
  const char* name;
  std::vector<std::string> chunks;
  std::optional<std::string> expected;
};

TEST(AiPromptChunks, CandidatesAndTheirRanks) {
  // The two lengths sit on either side of the 65,536-byte limit: inflated text one byte over it
  // gives no prompt at all, rather than a shortened one.
  const std::string big_z(65537, 'z');
  const std::string max_z(65536, 'y');
  // Chunk bodies with embedded zero bytes are built with an explicit length, since a plain literal
  // would end at the first NUL; "parameters\0\1" is 10 + 1 + 1 = 12 bytes. In the last case the
  // text alone is 524,288 bytes, and the keyword with its NUL pushes the chunk over the limit.
  const std::vector<ChunkCase> cases = {
      {"parameters beats a later prompt",
       {text_chunk("parameters", "  a cat, masterpiece\nSteps: 20  "), itxt_chunk("prompt", "other", false)},
       "a cat, masterpiece\nSteps: 20"},
      {"settings JSON beats an earlier prompt",
       {text_chunk("prompt", "not json"), text_chunk("sd-metadata", R"({"prompt":"castle","seed":1})")},
       "Prompt:\ncastle\nSeed: 1"},
      {"the first of two sd-metadata chunks wins",
       {text_chunk("sd-metadata", R"({"prompt":"first"})"), text_chunk("sd-metadata", R"({"prompt":"second"})")},
       "Prompt:\nfirst"},
      {"a chunk that is not JSON gives no candidate",
       {text_chunk("sd-metadata", "{broken"), text_chunk("sd-metadata", R"({"prompt":"second"})")},
       "Prompt:\nsecond"},
      {"Comment in capitals with spaces is a settings chunk",
       {text_chunk(" COMMENT ", R"({"uc":"ugly","steps":30})")},
       "Negative prompt:\nugly\nSteps: 30"},
      {"invokeai_metadata in a compressed iTXt",
       {itxt_chunk("invokeai_metadata", R"({"positive_prompt":"sea","model":"sdxl"})", true)},
       "Prompt:\nsea\nModel: sdxl"},
      {"node graph with positive and negative links",
       {text_chunk("prompt", kGraph)},
       "Prompt:\na red fox\nNegative prompt:\nblurry"},
      {"node graph without links: every text, sorted, once",
       {text_chunk("prompt", kUnlinkedGraph)},
       "Prompt:\napple\n\nzebra"},
      {"node graph without text nodes falls back to the settings",
       {text_chunk("prompt", R"({"prompt":"plain","cfg":7})")},
       "Prompt:\nplain\nCFG scale: 7"},
      {"prompt that is not JSON", {text_chunk("prompt", "  just words ")}, "Prompt:\njust words"},
      {"prompt that is a JSON array", {text_chunk("prompt", "[1,2]")}, std::nullopt},
      {"zTXt inflating to 65,537 bytes gives nothing", {ztxt_chunk("parameters", big_z)}, std::nullopt},
      {"zTXt inflating to 65,536 bytes is read", {ztxt_chunk("parameters", max_z)}, max_z},
      {"zTXt with another compression method",
       {png_chunk("zTXt", std::string("parameters\0\1", 12) + zlib_bytes("x"))},
       std::nullopt},
      {"iTXt with flag 2", {png_chunk("iTXt", std::string("parameters\0\2\0\0\0x", 16))}, std::nullopt},
      {"iTXt without its translated-keyword end", {png_chunk("iTXt", std::string("parameters\0\0\0en\0x", 17))},
       std::nullopt},
      {"uncompressed iTXt that is not UTF-8",
       {png_chunk("iTXt", std::string("parameters\0\0\0\0\0\xff\xfe", 17))},
       std::nullopt},
      {"tEXt in Latin-1", {text_chunk("parameters", "caf\xe9")}, "caf\xc3\xa9"},
      {"tEXt without NUL", {png_chunk("tEXt", "parameters")}, std::nullopt},
      {"other keywords give nothing", {text_chunk("Software", "GIMP")}, std::nullopt},
      {"a text chunk over 524,288 bytes is skipped",
       {text_chunk("parameters", std::string(524288, 'a')), text_chunk("sd-metadata", R"({"seed":3})")},
       "Seed: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prompt_of_bytes(png_with_chunks(c.chunks)), c.expected);
  }
}

TEST(AiPromptChunks, BrokenStreamAnswersNothingForTheWholeFile) {
  std::string png = png_with_chunks({text_chunk("parameters", "kept?")});
  // A text chunk whose data runs past the end of the file.
  std::string cut = png.substr(0, png.size() - 12) + png_chunk("tEXt", "parameters\0abcdef").substr(0, 14);
  // The 12 bytes removed are the IEND chunk: length, type and CRC with no data. The appended piece
  // keeps 14 bytes, so after length and type only six data bytes remain. Even the complete "kept?"
  // chunk before it is given up.
  EXPECT_EQ(prompt_of_bytes(cut), std::nullopt);
  // A file that ends after a whole chunk (no IEND) keeps its candidate.
  std::string no_end = png.substr(0, png.size() - 12);
  EXPECT_EQ(prompt_of_bytes(no_end), "kept?");
  // The last signature byte is 0x0b instead of 0x0a; the rest of the file is unchanged, so the
  // signature alone decides.
  EXPECT_EQ(prompt_of_bytes("\x89PNG\r\n\x1a\x0b" + png.substr(8)), std::nullopt);
  EXPECT_EQ(prompt_of_bytes(""), std::nullopt);
}

TEST(AiPromptFiles, ExtensionDecidesWhatIsRead) {
  TempDir dir;
  // All names get the same valid PNG bytes, so a difference in the result can come only from the
  // name.
  const std::string png = png_with_chunks({text_chunk("parameters", "fox")});
  for (const char* name : {"a.png", "b.PNG", "c.Png"}) {
    write_file(dir / name, png);
    EXPECT_EQ(read_ai_prompt_metadata(dir / name), "fox") << name;
  }
  // Only the last extension counts, which rules out "e.png.jpeg", and a file called "png" has
  // none.
  for (const char* name : {"d.jpg", "e.png.jpeg", "png", "f.apng"}) {
    write_file(dir / name, png);
    EXPECT_EQ(read_ai_prompt_metadata(dir / name), std::nullopt) << name;
  }
  EXPECT_EQ(read_ai_prompt_metadata(dir / "missing.png"), std::nullopt);
  // A directory passes the extension test but cannot be read as a picture; the answer is an empty
  // optional, as for a missing file.
  std::filesystem::create_directory(dir / "folder.png");
  EXPECT_EQ(read_ai_prompt_metadata(dir / "folder.png"), std::nullopt);
}

TEST(AiPromptFiles, ChunksBeyondTheReadBufferAreSkippedBySeeking) {
  TempDir dir;
  // A large IDAT-like chunk before the text: the reader seeks past it.
  std::string png = png_with_chunks({png_chunk("zzZz", std::string(3'000'000, '\x5a')), text_chunk("parameters", "far")});
  write_file(dir / "far.png", png);
  EXPECT_EQ(read_ai_prompt_metadata(dir / "far.png"), "far");
}

TEST(AiPromptSettings, LinesFollowTheParameterTable) {
  struct Case {
    const char* json;
    std::optional<std::string> expected;
  };
  // Output order comes from the table, so Seed precedes Sampler whatever the JSON order. One label
  // may have several keys, and the table also ranks these: "sampler" beats "sampler_name" though
  // it comes later. Numbers keep their spelling, such as 7.50, 1e2 or 23 digits that no 64-bit
  // integer holds. Null, arrays and blank strings give no line, and a repeated key takes its last
  // value.
  const Case cases[] = {
      {R"({"sampler_name":"ddim","seed":42,"sampler":"euler"})", "Seed: 42\nSampler: euler"},
      {R"({"cfg_scale":7.50,"scale":9,"steps":1e2})", "Steps: 1e2\nCFG scale: 7.50"},
      {R"({"seed":true,"steps":null,"model":["a"],"sampler":"  "})", "Seed: true"},
      {R"({"prompt":"a","positive_prompt":"b"})", "Prompt:\na\nPrompt:\nb"},
      {R"({"seed":12345678901234567890123})", "Seed: 12345678901234567890123"},
      {R"({"seed":-3,"seed":4})", "Seed: 4"},
      {R"({"Seed":1,"other":2})", std::nullopt},
      {R"("just a string")", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = parse_prompt_json(c.json);
    // Every case must parse, even the bare string: having no settings is a result of
    // `prompt_parameters`, not a parse error.
    ASSERT_TRUE(v);
    EXPECT_EQ(prompt_parameters(*v), c.expected);
  }
  // The parser caps nesting somewhere between 100 and 200 levels, which bounds the work deeply
  // nested input can cause. Text after the closing brace is refused too.
  EXPECT_FALSE(parse_prompt_json(std::string(200, '[') + std::string(200, ']')));
  EXPECT_TRUE(parse_prompt_json(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(parse_prompt_json(R"({"a":1} x)"));
}

TEST(AiPromptText, CutsAtCharacterBoundaries) {
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks, and a part with nothing
  // left is no part at all.
  EXPECT_EQ(push_prompt_part(" \u3000\n "), std::nullopt);
  EXPECT_EQ(push_prompt_part("\u3000 word \n"), "word");
  EXPECT_EQ(push_prompt_part(std::string(70000, 'a'))->size(), 65536u);
  // "é" (2 bytes) straddling the cut moves it back to the character's first byte.
  std::string straddle = std::string(65535, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(*push_prompt_part(straddle), std::string(65535, 'a'));
  // Here the two bytes of "é" end exactly at byte 65,536, so the character stays; one more "a" in
  // front, as above, and it is dropped whole.
  std::string fits = std::string(65534, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(*push_prompt_part(fits), std::string(65534, 'a') + "\xc3\xa9");
  // Valid UTF-8 is kept as it is; only bytes that are not valid UTF-8 are read as Latin-1, so 0xff
  // becomes U+00FF.
  EXPECT_EQ(latin1_or_utf8_text("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(latin1_or_utf8_text("\xff"), "\xc3\xbf");
  // The flag allows the Latin-1 reading. Without it the lone 0xe9, which is not valid UTF-8, gives
  // nothing.
  EXPECT_EQ(inflate_text_chunk(zlib_bytes("\xe9"), true), "\xc3\xa9");
  EXPECT_EQ(inflate_text_chunk(zlib_bytes("\xe9"), false), std::nullopt);
  EXPECT_EQ(inflate_text_chunk("not zlib", true), std::nullopt);
}

TEST(AiPromptHidden, AlphaPayload) {
  // The value of "Comment" is itself JSON inside a string, so it has to be parsed twice; the
  // backslashes belong to the outer JSON because the literal is raw.
  const std::string comment = R"({"Comment":"{\"prompt\":\"moon\",\"seed\":7}"})";
  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"stealth_pngcomp with JSON settings", stealth_payload("stealth_pngcomp", gzip_bytes(comment)),
       "Prompt:\nmoon\nSeed: 7"},
      {"Comment that is plain text", stealth_payload("stealth_pngcomp", gzip_bytes(R"({"Comment":" hello "})")), "hello"},
      {"Comment that is an object", stealth_payload("stealth_pngcomp", gzip_bytes(R"({"Comment":{"steps":4}})")),
       "Steps: 4"},
      {"no Comment", stealth_payload("stealth_pngcomp", gzip_bytes(R"({"x":1})")), std::nullopt},
      {"the uncompressed variant is not read", stealth_payload("stealth_pnginfo", comment), std::nullopt},
      {"a body that is not gzip", stealth_payload("stealth_pngcomp", "plain bytes"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prompt_of_bytes(rgba_png_with_bits(40, 30, c.payload)), c.expected);
  }
  // A picture too small for the bit count runs out of bits.
  EXPECT_EQ(prompt_of_bytes(rgba_png_with_bits(12, 12, cases[0].payload)), std::nullopt);
  // A text candidate wins without the pixels being looked at.
  std::string png = rgba_png_with_bits(40, 30, cases[0].payload);
  // Offset 33 is the first chunk boundary after the header: 8 signature bytes plus 25 for IHDR (4
  // length, 4 type, 13 data, 4 CRC).
  png.insert(33, text_chunk("parameters", "from text"));
  EXPECT_EQ(prompt_of_bytes(png), "from text");
}

TEST(AiPromptHidden, PixelFormatAndSizeLimits) {
  // A grey picture carries no payload; a damaged IDAT answers nothing instead of failing.
  EXPECT_EQ(prompt_of_bytes(png_with_chunks({})), std::nullopt);
  std::string png = rgba_png_with_bits(40, 30, stealth_payload("stealth_pngcomp", gzip_bytes("{}")));
  std::string damaged = png;
  // The last 12 bytes are IEND and the four before them a CRC, so the byte changed lies ahead of
  // both.
  damaged[damaged.size() - 30] ^= 0x55;
  EXPECT_EQ(prompt_of_bytes(damaged), std::nullopt);
  // 4097 x 4097 RGBA is over 64 MiB: refused from its header, no pixel is read.
  std::string huge = png.substr(0, 33);
  // Width and height are big-endian at bytes 16 and 20, after the signature and the chunk's length
  // and type. 0x1001 is 4097, and 4097 * 4097 * 4 is 67,141,636 bytes, just above the 67,108,864
  // of 64 MiB; 4096 each way would be equal to it.
  huge[16] = 0, huge[17] = 0, huge[18] = 0x10, huge[19] = 0x01;
  huge[20] = 0, huge[21] = 0, huge[22] = 0x10, huge[23] = 0x01;
  // The header goes through `png_chunk` again so that its CRC fits the new size; otherwise a bad
  // checksum could cause the refusal instead of the limit.
  huge = huge.substr(0, 8) + png_chunk("IHDR", huge.substr(16, 13)) + png_chunk("IEND", "");
  PngMemorySource src(std::span(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size()));
  EXPECT_FALSE(read_alpha_bits(src));
}

}  // namespace
}  // namespace vyx::ai_png
