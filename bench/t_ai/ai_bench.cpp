// One run of the 512-value vision stand-in through our binding (owners, checks, output chosen by
// name) beside the same calls made by a bare C caller on the raw function table, alternating
// runs in one process so that both see the same machine; then the vision input of 512-pixel
// thumbnails; then tokenizer files of the real ones' size beside @huggingface/tokenizers in node.
// Usage: bench_t_ai [runs per block]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
 "decoder": {"type": "BPEDecoder", "suffix": "</w>"},
 "model": {"type": "BPE", "unk_token": "<|endoftext|>", "end_of_word_suffix": "</w>", "vocab": {)" +
         vocab + "}, \"merges\": [" + merges + "]}}";
}

// A Unigram of the multilingual towers' size: 250,002 pieces with scores, and `normalizer` (the
// stand-in's, with its SentencePiece charsmap).
std::string big_unigram(const std::string& normalizer) {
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
  return R"({"added_tokens": [], "normalizer": )" + normalizer +
         R"(, "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
 "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
 "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
   {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}], "pair": [],
   "special_tokens": {"<s>": {"id": "<s>", "ids": [1], "tokens": ["<s>"]}, "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
 "model": {"type": "Unigram", "unk_id": 0, "vocab": [)" + vocab + "]}}";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same files loaded and the same texts encoded by @huggingface/tokenizers in node: per file,
// its load in ms and encode in us per text; empty when node or the package is missing.
std::map<std::string, std::pair<double, double>> reference_tokenizers(const fs::path& corpus,
                                                                      const std::vector<fs::path>& files) {
  std::map<std::string, std::pair<double, double>> out;
  if (!fs::exists(VYX_TOKENIZERS_JS)) return out;
  std::string command = std::string("node '") + VYX_BENCH_SOURCE_DIR + "/tokenizers_js.mjs' '" + VYX_TOKENIZERS_JS +
                        "' '" + corpus.string() + "'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, p)) {
      std::istringstream fields(line);
      std::string file;
      double load = 0, encode = 0;
      if (fields >> file >> load >> encode) out[file] = {load, encode};
    }
    pclose(p);
  }
  return out;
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

  // Tokenizer files of the real ones' size, loaded from their files and the corpus of the
  // golden ids encoded, beside @huggingface/tokenizers in node on the same files and texts.
  const fs::path corpus = dir / "tokenizers" / "corpus.json";
  const auto texts = nlohmann::json::parse(read_text(corpus)).get<std::vector<std::string>>();
  const std::string normalizer = nlohmann::json::parse(read_text(dir / "tokenizers" / "unigram.json")).at("normalizer").dump();
  const std::vector<std::pair<std::string, fs::path>> files = {{"byte-level BPE, 49,408 tokens", dir / "big_bpe.json"},
                                                               {"Unigram, 250,002 pieces", dir / "big_unigram.json"}};
  std::ofstream(files[0].second, std::ios::binary) << big_bpe();
  std::ofstream(files[1].second, std::ios::binary) << big_unigram(normalizer);
  const auto reference = reference_tokenizers(corpus, {files[0].second, files[1].second});
  for (const auto& [name, path] : files) {
    std::vector<double> loads, encodes;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto tok = ai::Tokenizer::from_file(path);
      loads.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      if (!tok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), tok.error().c_str());
        return 1;
      }
      t0 = std::chrono::steady_clock::now();
      for (const auto& text : texts) (void)(*tok)->encode(text, true);
      encodes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / texts.size());
    }
    const double load = median(loads) * 1e3, encode = median(encodes) * 1e6;
    std::printf("tokenizer %s (%.1f MB): load %.0f ms, encode %.1f us per text", name.c_str(),
                static_cast<double>(fs::file_size(path)) / 1e6, load, encode);
    if (auto r = reference.find(path.string()); r != reference.end())
      std::printf("; @huggingface/tokenizers in node: load %.0f ms, encode %.1f us per text; load ratio %.2f (goal <= 1.0)\n",
                  r->second.first, r->second.second, load / r->second.first);
    else
      std::printf("; @huggingface/tokenizers did not run (node and src-vite's packages installed?)\n");
  }
  fs::remove_all(dir);
  return 0;
}
