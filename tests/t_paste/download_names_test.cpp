/*
 * Feeds plain strings to the functions that choose a name for a downloaded picture, with no server
 * and no files. A name is first sought in the Content-Disposition header, then in the final URL,
 * then in the URL asked for; each candidate is reduced to its last path part, and at the end the
 * extension is fitted to the image type. An empty optional means that a source gives no usable
 * name and the next one has its turn.
 */
#include <gtest/gtest.h>

#include "t_cmds/paste/download_names.hpp"
#include "t_cmds/paste/url_import.hpp"

namespace vyx::paste {
namespace {

using Name = std::optional<std::string>;

TEST(DownloadNames, FromUrlsAndCandidates) {
  struct Case {
    std::string url;
    Name name;
  };
  // Query and fragment are dropped before decoding. Path parts are split again after it:
  // "..%5C..%5Cevil.png" turns into backslashes, and only "evil.png" may remain. Broken escapes
  // stay as they are, but a decoded zero byte, blanks alone or ".." give no name.
  const std::vector<Case> from_urls = {
      {"https://example.com/photos/IMG%201.jpg?size=large#top", "IMG 1.jpg"},
      {"https://example.com/photos/", "photos"},
      {"https://example.com/a/name%zz.png", "name%zz.png"},
      {"https://example.com/a/%FF.jpg", "%FF.jpg"},  // decodes to invalid UTF-8: kept as sent
      {"https://example.com/a/x%+Ay.jpg", "x\ny.jpg"},  // a sign before the digits is read
      {"https://example.com/a/50%", "50%"},
      {"https://example.com/a/..%5C..%5Cevil.png", "evil.png"},
      {"https://example.com/a/%20%20", std::nullopt},
      {"https://example.com/a/a%00b.png", std::nullopt},
      {"https://example.com/a/%2E%2E", std::nullopt},
  };
  for (const auto& c : from_urls) EXPECT_EQ(file_name_from_url(c.url), c.name) << c.url;

  // A percent sign before one ASCII character and the first byte of a two-byte character.
  const std::string split = "a%4\xC3\xA9.jpg";
  // The two bytes after the percent sign are "4" and C3, which is no hex pair. Cutting the text
  // there would split the character C3 A9, so it must come back unchanged.
  EXPECT_EQ(percent_decode_lossy(split), split);

  // Backslashes separate like slashes, and a trailing slash is ignored, so "dir/sub/" gives "sub".
  const std::vector<std::pair<std::string, Name>> candidates = {
      {"..\\..\\evil.png", "evil.png"}, {"   ", std::nullopt}, {"C:", std::nullopt},
      {"dir/sub/", "sub"},              {" spaced.jpg ", "spaced.jpg"},
  };
  for (const auto& [text, name] : candidates) EXPECT_EQ(sanitize_download_name(text), name) << text;
}

TEST(DownloadNames, ContentDispositionAndTargetNames) {
  // The extended `filename*` form is preferred and its key matches in any letter case. If its
  // value is unusable, as with %00, the plain `filename` is tried.
  const std::vector<std::pair<std::string, Name>> dispositions = {
      {"attachment; filename*=UTF-8''holiday%20photo.jpg", "holiday photo.jpg"},
      {"attachment; FileName*=\"UTF-8''a%20b.png\"; filename=plain.png", "a b.png"},
      {"inline; filename=\"quoted name.gif\"", "quoted name.gif"},
      {"attachment; filename*=UTF-8''%00.jpg; filename=fallback.jpg", "fallback.jpg"},
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment", std::nullopt},
  };
  for (const auto& [value, name] : dispositions) EXPECT_EQ(name_from_content_disposition(value), name) << value;

  EXPECT_EQ(suggested_download_name(std::nullopt, "http://h/final/x.jpg", "http://h/asked.jpg"), "x.jpg");
  // A header without a file name is passed over. The final URL has no path here, so its host
  // serves as the name and the asked URL is not reached.
  EXPECT_EQ(suggested_download_name(std::string("attachment"), "http://h/", "http://h/asked.jpg"), "h");
  EXPECT_EQ(suggested_download_name(std::nullopt, "http://h/%00", "http://h/asked.jpg"), "asked.jpg");

  // A known media extension stays even if it differs from the given type, as with "clip.mov" and
  // gif. Any other is replaced, so "example.com" becomes "example.jpg". A leading dot does not
  // start an extension: ".jpg" gets a second one.
  const std::vector<std::tuple<std::string, std::string, Name>> targets = {
      {"download", "jpg", "download.jpg"},     {"photo.png", "jpg", "photo.png"},
      {"example.com", "jpg", "example.jpg"},   {"clip.mov", "gif", "clip.mov"},
      {"notes.txt", "png", "notes.png"},       {".jpg", "jpg", ".jpg.jpg"},
      {"trailing.", "webp", "trailing.webp"},  {"  ", "jpg", std::nullopt},
  };
  for (const auto& [name, ext, target] : targets) EXPECT_EQ(download_target_name(name, ext), target) << name;
}

}  // namespace
}  // namespace vyx::paste
