// What the AI tests share: the stand-in models and their expected answers, made at test time by
// tests/fixtures/make_ai_models.py, and environments over the fetched runtime library.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "t_ai/ort/ort.hpp"

namespace vyx::ai::testing {

// The folder the script wrote (vision/, models/, broken/, expected.json); empty, with a test
// failure recorded, when it could not run.
const std::filesystem::path& ai_models();

// The answers of the vision stand-in, from expected.json.
struct Expected {
  std::size_t dimension = 0;
  std::map<std::string, std::vector<float>> pictures;
  std::map<std::string, std::vector<float>> plane_means;
  std::map<std::string, std::vector<float>> dim512;
  std::int64_t sot = 0, eot = 0;                  // the CLIP tokenizer's special tokens
  std::map<std::string, std::int64_t> words;      // "red" -> the id of "red</w>"
  std::vector<float> hidden_first;                // the first token's state of text/hidden.onnx
  std::vector<std::vector<std::int64_t>> unigram_golden;  // sentencepiece's ids of corpus.json
};
const Expected& expected();

// The runtime library the build copied beside the executables.
std::filesystem::path runtime_library();

}  // namespace vyx::ai::testing
