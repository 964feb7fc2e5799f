// The checksum file's lines and the verification of a downloaded file, without a server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "t_ai/download/checksums.hpp"
#include "t_ai/download/model_download.hpp"
#include "testkit.hpp"

namespace vyx::ai {
namespace {

// Well formed as a SHA-256 in hex, 64 digits long, yet not the digest of a file used here, so it
// also serves below as the checksum that must not match.
const std::string kSum(64, 'a');
const std::string kUpper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

TEST(ModelChecksums, LinesAreReadStrictlyFromTheTopForEachFile) {
  struct Case {
    std::string text;
    const char* file;
    std::string answer;  // the checksum, or the error
  };
  // The reader stops at the entry it looks for: the same bad line fails when it stands before the
  // entry for tokenizer.json and goes unnoticed when it stands after the one for text_model.onnx.
  // Digits are answered in lower case, and blank lines, a CR and asterisks before the name are
  // skipped. kSum.substr(1) is 63 digits, one too few.
  const Case cases[] = {
      {kSum + "  text_model.onnx\n", "text_model.onnx", kSum},
      {"\n  \n" + kUpper + " *tokenizer.json\r\n", "tokenizer.json",
       "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
      {kSum + "\t**text_model.onnx", "text_model.onnx", kSum},
      {kSum + "  text_model.onnx  extra\n", "text_model.onnx", "Invalid multilingual model checksum file"},
      {kSum.substr(1) + "  text_model.onnx\n", "text_model.onnx", "Invalid multilingual model checksum file"},
      {std::string(63, 'a') + "g  text_model.onnx\n", "text_model.onnx", "Invalid multilingual model checksum file"},
      // A bad line before the entry fails even though the entry itself is fine.
      {kSum + "  text_model.onnx\nnot a line\n" + kSum + "  tokenizer.json\n", "tokenizer.json",
       "Invalid multilingual model checksum file"},
      {kSum + "  text_model.onnx\nnot a line\n", "text_model.onnx", kSum},
      {kSum + "  other.bin\n", "tokenizer.json", "Checksum file is missing tokenizer.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = download::checksum_for(c.text, c.file);
    EXPECT_EQ(got ? *got : got.error().text(), c.answer);
  }
}

TEST(ModelChecksums, VerificationNamesWhatDiffers) {
  testkit::TempDir dir;
  const auto file = dir / "text_model.onnx";
  testkit::write_file(file, "abc");
  // The published SHA-256 test vector for the three bytes "abc", so sha256_file is checked against
  // a value it did not compute itself.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  ASSERT_EQ(sha256_file(file).value_or(""), abc);
  EXPECT_TRUE(verify_downloaded_model_file(3, file, abc));
  EXPECT_TRUE(verify_downloaded_model_file(std::nullopt, file, abc));
  // The digest is right here and only the size is wrong; the next check turns that round, so each
  // message is tied to its own cause.
  EXPECT_EQ(verify_downloaded_model_file(4, file, abc).error().text(),
            "Downloaded " + file.string() + " has unexpected size (expected 4, got 3)");
  EXPECT_EQ(verify_downloaded_model_file(3, file, kSum).error().text(),
            "Downloaded " + file.string() + " failed integrity verification");
  EXPECT_EQ(verify_downloaded_model_file(3, dir / "missing", abc).error().text(),
            "Failed to inspect downloaded model file: No such file or directory (os error 2)");
  // Root reads files whatever their mode, so the open would succeed and the expected error would
  // not come. The size is still found at mode 0, because stat needs no read permission on the
  // file.
  if (geteuid() != 0) {
    chmod(file.c_str(), 0);
    EXPECT_EQ(verify_downloaded_model_file(3, file, abc).error().text(),
              "Failed to open " + file.string() + " for verification: Permission denied (os error 13)");
  }
  // A folder opens but does not read.
  EXPECT_EQ(verify_downloaded_model_file(std::nullopt, dir.path(), abc).error().text(),
            "Failed to read " + dir.path().string() + " for verification: Is a directory (os error 21)");
}

// Decided from the address alone, before anything is resolved.
TEST(HttpsRule, HttpsAnywhereHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://models.example.org/releases/tags/models", true},
      {"http://127.0.0.1:8080/releases/tags/models", true},
      {"http://127.8.9.10/x", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:5/x", true},
      {"http://example.invalid/", false},
      {"http://127.0.0.1.example.org/", false},
      {"http://128.0.0.1/", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::allowed_under_https_rule(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace vyx::ai
