#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ai_fixtures.hpp"
#include "core/base64.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"
#include "fixture_cache.hpp"
#include "testkit.hpp"

namespace vyx::ai {
namespace {

namespace fs = std::filesystem;
using testing::ai_models;
using testing::expected;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The ids and attention masks @huggingface/tokenizers (run by node) gives corpus.json's lines
// with the CLIP-layout BPE and the WordPiece files: {file: [{ids, attention_mask}]}; null, with
// a test failure recorded, when node or the package is missing.
const nlohmann::json& tokenizers_js_golden() {
  static const nlohmann::json golden = [] {
    const fs::path models = ai_models();
    const fs::path script = VYX_TOKENIZER_GOLDEN_SCRIPT, entry = VYX_TOKENIZERS_JS;
    if (models.empty()) return nlohmann::json();
    if (!fs::exists(entry)) {
      ADD_FAILURE() << entry << " is missing: npm install in src-vite brings @huggingface/tokenizers";
      return nlohmann::json();
    }
    const fs::path dir = testkit::cached_fixture(
        "tokenizers_js", read_text(script) + read_text(models / "expected.json"), [&](const fs::path& out) {
          const std::string command = "node " + quoted(script) + " " + quoted(entry) + " " +
                                      quoted(models / "tokenizers") + " " + quoted(out / "golden.json") +
                                      " clip.json wordpiece.json";
          return std::system(command.c_str()) == 0;
        });
    if (dir.empty()) {
      ADD_FAILURE() << "tests/fixtures/tokenizer_golden.mjs failed (node installed?)";
      return nlohmann::json();
    }
    return nlohmann::json::parse(read_text(dir / "golden.json"));
  }();
  return golden;
}

std::shared_ptr<const Tokenizer> load(const std::string& name) {
  auto t = Tokenizer::from_file(ai_models() / "tokenizers" / name);
  EXPECT_TRUE(t) << name << ": " << t.error();
  return t ? *t : nullptr;
}

TEST(Tokenizer, EncodesTheClipLayoutWithItsSpecialTokens) {
  auto tok = load("clip.json");
  ASSERT_TRUE(tok);
  const auto& e = expected();
  const std::int64_t s = e.sot, t = e.eot, red = e.words.at("red"), green = e.words.at("green"),
                     blue = e.words.at("blue");
  struct Case {
    std::string text;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"red", {s, red, t}},
      {"RED", {s, red, t}},                                  // lower case
      {"  red\t\tgreen \n blue  ", {s, red, green, blue, t}},  // runs of white space
      {"", {s, t}},
      {"<|startoftext|>red<|endoftext|>", {s, s, red, t, t}},  // added tokens inside the text
  };
  for (const auto& c : cases) {
    auto enc = tok->encode(c.text, true);
    ASSERT_TRUE(enc) << c.text << ": " << enc.error();
    EXPECT_EQ(enc->ids, c.ids) << "'" << c.text << "'";
    EXPECT_EQ(enc->attention_mask, std::vector<std::int64_t>(c.ids.size(), 1));
  }
  // Punctuation is a piece of its own between the two words.
  auto punct = tok->encode("red,green", true);
  ASSERT_TRUE(punct);
  ASSERT_EQ(punct->ids.size(), 5u);
  EXPECT_EQ(punct->ids[1], red);
  EXPECT_EQ(punct->ids[3], green);
  auto plain = tok->encode("red", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ids, (std::vector<std::int64_t>{red}));
  // Letters outside the corpus fall back to byte-level pieces, never to nothing.
  auto other = tok->encode("ßé 日本 🙂", true);
  ASSERT_TRUE(other);
  EXPECT_GT(other->ids.size(), 4u);
  EXPECT_FALSE(tok->encode(std::string("\xff\xfe", 2), true));  // not UTF-8
}

TEST(Tokenizer, TruncatesAndPadsAsTheFileSays) {
  const auto& e = expected();
  auto truncated = load("clip_truncated.json");
  ASSERT_TRUE(truncated);
  auto enc = truncated->encode(std::string(2000, 'x') + " red green blue red green blue", true);
  ASSERT_TRUE(enc);
  ASSERT_EQ(enc->ids.size(), 6u);
  EXPECT_EQ(enc->ids.front(), e.sot);
  EXPECT_EQ(enc->ids.back(), e.eot);

  auto padded = load("clip_padded.json");
  ASSERT_TRUE(padded);
  enc = padded->encode("red", true);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ids, (std::vector<std::int64_t>{e.sot, e.words.at("red"), e.eot, 0, 0, 0, 0, 0}));
  EXPECT_EQ(enc->attention_mask, (std::vector<std::int64_t>{1, 1, 1, 0, 0, 0, 0, 0}));
}

std::string list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (auto id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
  return "[" + out + "]";
}

// The Unigram tokenizer (its charsmap, Metaspace, the template) gives every corpus line the ids
// that sentencepiece itself gives it, from the same model.
TEST(Tokenizer, UnigramIdsEqualSentencepiecesOnTheCorpus) {
  auto tok = load("unigram.json");
  ASSERT_TRUE(tok);
  const auto lines = nlohmann::json::parse(read_text(ai_models() / "tokenizers" / "corpus.json")).get<std::vector<std::string>>();
  const auto& golden = expected().unigram_golden;
  ASSERT_EQ(lines.size(), golden.size());
  int differ = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto enc = tok->encode(lines[i], true);
    ASSERT_TRUE(enc) << lines[i] << ": " << enc.error();
    if (enc->ids != golden[i]) {
      ++differ;
      ADD_FAILURE() << "line " << i << " \"" << lines[i].substr(0, 120) << "\"\n  ours         " << list(enc->ids)
                    << "\n  sentencepiece " << list(golden[i]);
    }
    EXPECT_EQ(enc->attention_mask, std::vector<std::int64_t>(enc->ids.size(), 1));
  }
  EXPECT_EQ(differ, 0);
}

// The BPE tokenizer of the CLIP layout and the WordPiece one give every corpus line the ids and
// attention mask that @huggingface/tokenizers gives it from the same file.
TEST(Tokenizer, IdsEqualTokenizersJsOnTheCorpus) {
  const auto& golden = tokenizers_js_golden();
  ASSERT_TRUE(golden.is_object());
  const auto lines = nlohmann::json::parse(read_text(ai_models() / "tokenizers" / "corpus.json")).get<std::vector<std::string>>();
  for (const char* file : {"clip.json", "wordpiece.json"}) {
    SCOPED_TRACE(file);
    auto tok = load(file);
    ASSERT_TRUE(tok);
    const auto& reference = golden.at(file);
    ASSERT_EQ(reference.size(), lines.size());
    int differ = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_FALSE(reference[i].contains("error")) << "line " << i << ": " << reference[i]["error"];
      const auto ids = reference[i].at("ids").get<std::vector<std::int64_t>>();
      const auto mask = reference[i].at("attention_mask").get<std::vector<std::int64_t>>();
      auto enc = tok->encode(lines[i], true);
      ASSERT_TRUE(enc) << lines[i] << ": " << enc.error();
      if (enc->ids != ids || enc->attention_mask != mask) {
        ++differ;
        ADD_FAILURE() << "line " << i << " \"" << lines[i].substr(0, 120) << "\"\n  ours             " << list(enc->ids)
                      << "\n  tokenizers.js    " << list(ids);
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

// WordPiece with the BERT normaliser (accents stripped because it lowers case), pre-tokenizer
// and a template: longest pieces first, an unknown word as one unknown token.
TEST(Tokenizer, EncodesWordPieceWithTheBertParts) {
  const std::string json = R"({"added_tokens": [],
 "normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true},
 "pre_tokenizer": {"type": "BertPreTokenizer"},
 "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
   {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
   "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [1], "tokens": ["[CLS]"]}, "[SEP]": {"id": "[SEP]", "ids": [2], "tokens": ["[SEP]"]}}},
 "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 8,
   "vocab": {"[UNK]": 0, "[CLS]": 1, "[SEP]": 2, "red": 3, "green": 4, "blue": 5, "gre": 6, "##en": 7, "##s": 8, ",": 9, "日": 10}}})";
  auto tok = Tokenizer::from_json(json);
  ASSERT_TRUE(tok) << tok.error();
  struct Case {
    std::string text;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"Red GREEN, blue", {1, 3, 4, 9, 5, 2}},
      {"gréen gres", {1, 4, 6, 8, 2}},           // accents stripped; gre + ##s
      {"日本", {1, 10, 0, 2}},                   // each CJK character is a word
      {"redredredred", {1, 0, 2}},               // longer than max_input_chars_per_word
      {"purple\a", {1, 0, 2}},  // a control character is dropped
  };
  for (const auto& c : cases) {
    auto enc = (*tok)->encode(c.text, true);
    ASSERT_TRUE(enc) << c.text;
    EXPECT_EQ(enc->ids, c.ids) << c.text;
  }
}

// Punctuation and digits cut words apart; a Unigram character without a piece falls back to its
// bytes when the file says so.
TEST(Tokenizer, PunctuationDigitsAndByteFallback) {
  const std::string wordpiece = R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"},
   {"type": "Punctuation", "behavior": "Isolated"}, {"type": "Digits", "individual_digits": true}]},
 "model": {"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"[UNK]": 0, "red": 1, "!": 2, "1": 3, "2": 4, "x": 5}}})";
  auto wp = Tokenizer::from_json(wordpiece);
  ASSERT_TRUE(wp) << wp.error();
  auto enc = (*wp)->encode("red!12x", false);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

  const std::string unigram = R"({"pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true},
 "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": true, "vocab": [["<unk>", 0.0], ["▁a", -1.0],
   ["<0xC3>", -5.0], ["<0xA9>", -5.0], ["▁", -2.0]]}})";
  auto ug = Tokenizer::from_json(unigram);
  ASSERT_TRUE(ug) << ug.error();
  enc = (*ug)->encode("a é ß", false);  // é is C3 A9; ß (C3 9F) has no piece for 9F
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ids, (std::vector<std::int64_t>{1, 4, 2, 3, 4, 0}));
}

// Each broken or unsupported file fails at load with its reason; none loads half.
TEST(Tokenizer, RefusesFilesItCannotReadWhole) {
  const std::string text = read_text(ai_models() / "tokenizers" / "clip.json");
  const auto base = nlohmann::json::parse(text);
  auto edited = [&](auto change) {
    auto j = base;
    change(j);
    return j.dump();
  };
  struct Case {
    std::string what, json, error;  // error: a part of the message
  };
  const Case cases[] = {
      {"not JSON", "{\"model\": ", ""},
      {"a duplicate key", "{\"version\": \"1.0\", \"version\": \"1.0\"," + text.substr(1), "duplicate field `version`"},
      {"an unknown model", edited([](auto& j) { j["model"]["type"] = "WordLevel"; }), "unsupported model \"WordLevel\""},
      {"an unknown normalizer", edited([](auto& j) { j["normalizer"]["normalizers"][0]["type"] = "Nmt"; }),
       "unsupported normalizer \"Nmt\""},
      {"an unknown pre-tokenizer",
       edited([](auto& j) { j["pre_tokenizer"]["pretokenizers"][1]["type"] = "CharDelimiterSplit"; }),
       "unsupported pre-tokenizer \"CharDelimiterSplit\""},
      {"merges naming unknown tokens", edited([](auto& j) { j["model"]["merges"].push_back("qq zz"); }),
       "not in the vocabulary"},
      {"a dropout of 0.1", edited([](auto& j) { j["model"]["dropout"] = 0.1; }), "unsupported BPE dropout"},
      {"an unknown split behaviour",
       edited([](auto& j) { j["pre_tokenizer"]["pretokenizers"][0]["behavior"] = "Sideways"; }),
       "unsupported split behavior \"Sideways\""},
      {"padding to a billion tokens",
       edited([](auto& j) { j["padding"] = {{"strategy", {{"Fixed", 1000000000}}}, {"pad_id", 0}}; }),
       "unsupported padding length \"1000000000\""},
      {"a bad pattern", edited([](auto& j) { j["normalizer"]["normalizers"][1]["pattern"]["Regex"] = "(["; }),
       "bad regular expression"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.json);
    ASSERT_FALSE(t) << c.what;
    EXPECT_NE(t.error().find(c.error), std::string::npos) << c.what << ": " << t.error();
  }
  EXPECT_FALSE(Tokenizer::from_file(ai_models() / "tokenizers" / "missing.json"));

  // The charsmap of the Unigram file: not Base64; its texts cut so that the trie points past them.
  const auto unigram = nlohmann::json::parse(read_text(ai_models() / "tokenizers" / "unigram.json"));
  auto charsmap = [&](const std::string& value) {
    auto j = unigram;
    j["normalizer"]["normalizers"][0]["precompiled_charsmap"] = value;
    return Tokenizer::from_json(j.dump());
  };
  auto not_base64 = charsmap("not base64 !!");
  ASSERT_FALSE(not_base64);
  EXPECT_NE(not_base64.error().find("not Base64"), std::string::npos) << not_base64.error();
  auto bytes = base64_decode(unigram["normalizer"]["normalizers"][0]["precompiled_charsmap"].get<std::string>()).value();
  const std::uint32_t trie = std::uint8_t(bytes[0]) | std::uint8_t(bytes[1]) << 8 | std::uint8_t(bytes[2]) << 16 |
                             std::uint32_t(std::uint8_t(bytes[3])) << 24;
  auto outside = charsmap(base64_encode(bytes.substr(0, 4 + trie) + std::string(1, '\0')));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "a charsmap offset lies outside it");
  auto short_trie = charsmap(base64_encode(bytes.substr(0, 4 + trie / 2)));
  ASSERT_FALSE(short_trie);
  EXPECT_TRUE(Tokenizer::from_json(text));
}

// A pattern that backtracks without end loads, and its encode fails instead of hanging.
TEST(Tokenizer, AHostilePatternFailsTheEncodeWithTheMatchLimit) {
  auto j = nlohmann::json::parse(read_text(ai_models() / "tokenizers" / "clip.json"));
  j["normalizer"]["normalizers"][1]["pattern"]["Regex"] = "(a|a)+(a|a)+(a|a)+$";
  auto tok = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(tok) << tok.error();
  auto enc = (*tok)->encode(std::string(40, 'a') + "b", true);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error(), "regular expression match limit exceeded");
}

}  // namespace
}  // namespace vyx::ai
