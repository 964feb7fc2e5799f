// One run of the 512-value vision stand-in through our binding (owners, checks, output chosen by
// name) beside the same calls made by a bare C caller on the raw function table, alternating
// runs in one process so that both see the same machine; then the vision input of 512-pixel
// thumbnails. Usage: bench_t_ai [runs per block]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bare_run.h"
#include "t_ai/encoders/clip_preprocess.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_ai/ort/core.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"

namespace fs = std::filesystem;
using namespace vyx;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

image::Image thumbnail(std::uint32_t w, std::uint32_t h, unsigned seed) {
  image::Image img(image::Layout::rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + 3 * x;
      p[0] = std::uint8_t(x * 3 + seed);
      p[1] = std::uint8_t(y * 5 + seed * 7);
      p[2] = std::uint8_t((x ^ y) + seed);
    }
  return img;
}

// A byte-level BPE of the CLIP text tower's size: 49,408 tokens, 48,894 merges, each merge
// joining two tokens made before it.
std::string big_bpe() {
  std::vector<std::string> tokens;
  std::string vocab, merges;
  auto add = [&](const std::string& t) {
    vocab += (tokens.empty() ? "\"" : ", \"") + t + "\": " + std::to_string(tokens.size());
    tokens.push_back(t);
  };
  for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c));
  for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c) + "</w>");
  unsigned seed = 7;
  auto rnd = [&](std::size_t n) { return (seed = seed * 1103515245u + 12345u) % n; };
  std::set<std::string> seen(tokens.begin(), tokens.end());
  std::size_t made = 0;
  while (made < 48894) {
    const std::string& a = tokens[rnd(tokens.size())];
    const std::string& b = tokens[rnd(tokens.size())];
    if (a.ends_with("</w>") || a.size() + b.size() > 12) continue;
    const std::string joined = a + b;
    if (!seen.insert(joined).second) continue;
    merges += (made ? ", \"" : "\"") + a + " " + b + "\"";
    add(joined);
    ++made;
  }
  while (tokens.size() < 49406) add("x" + std::to_string(tokens.size()));
  add("<|startoftext|>");
  add("<|endoftext|>");
  return R"({"added_tokens": [], "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"},
 {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "}, {"type": "Lowercase"}]},
 "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": {"Regex":
 "'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"}, "behavior": "Removed", "invert": true},
 {"type": "ByteLevel", "add_prefix_space": false, "use_regex": false}]},
 "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", 49407], "cls": ["<|startoftext|>", 49406]},
 "model": {"type": "BPE", "unk_token": "<|endoftext|>", "end_of_word_suffix": "</w>", "vocab": {)" +
         vocab + "}, \"merges\": [" + merges + "]}}";
}

// A Unigram of the multilingual towers' size: 250,002 pieces with scores.
std::string big_unigram() {
  std::string vocab = "[\"<unk>\", 0.0], [\"<s>\", 0.0], [\"</s>\", 0.0]";
  unsigned seed = 11;
  auto rnd = [&](std::size_t n) { return (seed = seed * 1103515245u + 12345u) % n; };
  std::set<std::string> seen;
  while (seen.size() < 249999) {
    std::string piece = rnd(2) ? "\u2581" : "";
    const std::size_t len = 1 + rnd(8);
    for (std::size_t i = 0; i < len; ++i) piece += char('a' + rnd(26));
    if (!seen.insert(piece).second) continue;
    vocab += ", [\"" + piece + "\", -" + std::to_string(1 + rnd(20000) / 1000.0) + "]";
  }
  return R"({"added_tokens": [], "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
 "model": {"type": "Unigram", "unk_id": 0, "vocab": [)" + vocab + "]}}";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path dir = fs::temp_directory_path() / ("vyx-ai-bench-" + std::to_string(getpid()));
  const std::string make = std::string("/usr/bin/python3 '") + VYX_AI_MODELS_SCRIPT + "' '" + dir.string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "make_ai_models.py failed\n");
    return 1;
  }
  const fs::path model_path = dir / "vision" / "dim512.onnx";
  ai::ort::Environment env({VYX_ONNXRUNTIME_BENCH_LIBRARY});
  auto session = ai::create_onnx_session(env, model_path, "vision");
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 1;
  }
  ai::VisionModel model{std::move(*session)};
  auto input = ai::clip_preprocess(thumbnail(512, 384, 1));
  if (!input) return 1;
  std::vector<float> pixels = input->values;
  const void* api = env.core()->api;

  // Warm both paths up (the first runs allocate the runtime's arenas).
  float first_bare = 0;
  BareSession* bare_session = bare_open(api, model_path.c_str());
  bare_vision_runs(bare_session, pixels.data(), 20, &first_bare);
  for (int i = 0; i < 20; ++i) (void)ai::run_vision_model(model, *input);

  // Single runs, one of each in turn, so that both see the same moment of a shared machine.
  std::vector<double> ours, bare;
  float first_ours = 0;
  for (int i = 0; i < runs * 9; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto e = ai::run_vision_model(model, *input);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!e) {
      std::fprintf(stderr, "%s\n", e.error().c_str());
      return 1;
    }
    first_ours = (*e)[0];
    bare.push_back(bare_vision_runs(bare_session, pixels.data(), 1, &first_bare));
  }
  bare_close(bare_session);
  const double o = median(ours) * 1e6, b = median(bare) * 1e6;
  std::printf("vision run (512 values), median of %d runs each: ours %.1f us, bare C %.1f us, ratio %.3f (goal <= 1.05)%s\n",
              runs * 9, o, b, o / b, first_ours == first_bare ? "" : " [outputs differ]");

  std::vector<image::Image> thumbs;
  for (unsigned i = 0; i < 16; ++i) thumbs.push_back(thumbnail(512, 384, i));
  std::vector<double> per_image;
  for (int block = 0; block < 9; ++block) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& t : thumbs) (void)ai::clip_preprocess(t);
    per_image.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / thumbs.size());
  }
  std::printf("clip_preprocess of a 512 x 384 thumbnail: %.0f us per image\n", median(per_image) * 1e6);

  // Tokenizer files of the real ones' size: load, then a few texts encoded.
  const std::vector<std::string> texts = {"a red apple and a green leaf under a blue sky",
                                          "photos of the sea at sunset with red clouds", "children playing in the park"};
  for (const auto& [name, json] : {std::pair<std::string, std::string>{"byte-level BPE, 49,408 tokens", big_bpe()},
                                   {"Unigram, 250,002 pieces", big_unigram()}}) {
    std::vector<double> loads, encodes;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto tok = ai::Tokenizer::from_json(json);
      loads.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      if (!tok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), tok.error().c_str());
        return 1;
      }
      t0 = std::chrono::steady_clock::now();
      for (int r = 0; r < 100; ++r)
        for (const auto& text : texts) (void)(*tok)->encode(text, true);
      encodes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / (100 * texts.size()));
    }
    std::printf("tokenizer %s (%.1f MB): load %.0f ms, encode %.1f us per text\n", name.c_str(), json.size() / 1e6,
                median(loads) * 1e3, median(encodes) * 1e6);
  }
  fs::remove_all(dir);
  return 0;
}
