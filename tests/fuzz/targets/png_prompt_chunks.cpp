// The prompt reader's chunk walk, text chunk kinds, JSON settings, node graphs and the hidden
// alpha payload over mutated PNG bytes: an answer is never longer than its cap.
#include <string>
#include <vector>

#include "harness.hpp"
#include "png_fixture.hpp"
#include "t_ai_png/ai_prompt.hpp"

VYX_FUZZ_TARGET(png_prompt_chunks) {
  using namespace vyx::ai_png_test;
  t.seeds = [] {
    const std::string comment = R"({"Comment":"{\"prompt\":\"moon\",\"seed\":7}"})";
    return std::vector<std::string>{
        png_with_chunks({text_chunk("parameters", "a cat\nSteps: 20"), itxt_chunk("prompt", "x", false)}),
        png_with_chunks({ztxt_chunk("sd-metadata", R"({"prompt":"castle","seed":1,"cfg":7.50})")}),
        png_with_chunks({itxt_chunk("prompt",
                                    R"({"3":{"inputs":{"positive":["6",0],"negative":["7",0]}},)"
                                    R"("6":{"class_type":"CLIPTextEncode","inputs":{"text":"fox"}},)"
                                    R"("7":{"class_type":"CLIPTextEncode","inputs":{"text":"blur"}}})",
                                    true)}),
        rgba_png_with_bits(24, 20, stealth_payload("stealth_pngcomp", gzip_bytes(comment)))};
  };
  t.dictionary = {"tEXt", "zTXt", "iTXt", "IEND", "IDAT", "parameters", "sd-metadata", "prompt", "Comment",
                  "class_type", "CLIPTextEncode", "inputs", "positive", "\"seed\":", "stealth_pngcomp",
                  std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\xff", 4), std::string("\0\x08\0\0", 4)};
  // Some inputs declare a large canvas whose pixels the hidden-payload reader decodes (hundreds of
  // megabytes, seconds of CPU in any build).
  t.inputs = 1000;
  t.run = [](std::string_view input) {
    vyx::ai_png::PngMemorySource src(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    auto prompt = vyx::ai_png::read_prompt_from_source(src);
    vyx::fuzz::check(!prompt || prompt->size() <= 65536 + 8, "prompt longer than its cap");
  };
}
