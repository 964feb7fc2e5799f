/*
 * Runs a Python script that writes small ONNX models and reads the answers they should give from
 * its JSON file. Both results are function-local statics, so the first caller does the work and
 * later ones share it, also across threads. The answers are loaded through the model folder, so
 * asking for them builds the models if needed.
 */
#include "ai_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fixture_cache.hpp"

namespace vyx::ai::testing {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

const fs::path& ai_models() {
  static const fs::path dir = [] {
    const fs::path script = VYX_AI_MODELS_SCRIPT;
    // The script's text is handed over along with the name, and the callback reports success only
    // for exit status 0.
    return testkit::cached_fixture("ai_models", read_text(script), [&](const fs::path& out) {
      const std::string command = "/usr/bin/python3 " + quoted(script) + " " + quoted(out);
      return std::system(command.c_str()) == 0;
    });
  }();
  // This stands outside the initializer, so each test that asks records the failure, not just the
  // first.
  if (dir.empty()) ADD_FAILURE() << "tests/fixtures/make_ai_models.py failed (python3-onnx and python3-numpy installed?)";
  return dir;
}

const Expected& expected() {
  static const Expected e = [] {
    Expected out;
    const auto& dir = ai_models();
    // Without models the answers stay empty; the failure has already been recorded.
    if (dir.empty()) return out;
    auto j = nlohmann::json::parse(read_text(dir / "expected.json"));
    out.dimension = j.at("dimension").get<std::size_t>();
    for (auto& [k, v] : j.at("pictures").items()) out.pictures[k] = v.get<std::vector<float>>();
    for (auto& [k, v] : j.at("plane_means").items()) out.plane_means[k] = v.get<std::vector<float>>();
    for (auto& [k, v] : j.at("dim512").items()) out.dim512[k] = v.get<std::vector<float>>();
    const auto& text = j.at("text");
    out.sot = text.at("sot").get<std::int64_t>();
    out.eot = text.at("eot").get<std::int64_t>();
    for (auto& [k, v] : text.at("words").items()) out.words[k] = v.get<std::int64_t>();
    out.hidden_first = text.at("hidden_first").get<std::vector<float>>();
    out.unigram_golden = j.at("unigram_golden").get<std::vector<std::vector<std::int64_t>>>();
    return out;
  }();
  return e;
}

fs::path runtime_library() {
  const fs::path lib = VYX_ONNXRUNTIME_TEST_LIBRARY;
  if (!fs::exists(lib)) ADD_FAILURE() << lib << " is missing: run scripts/fetch-onnxruntime and build again";
  return lib;
}

}  // namespace vyx::ai::testing
