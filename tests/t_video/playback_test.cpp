/*
 * Checks how a video is made playable: whether the file can be used directly, needs its streams
 * copied into a new MP4 or must be encoded again, and how prepared copies are named and trimmed in
 * their cache. The decision combines a probe document with a scan of the file's top-level boxes,
 * so the first tests build small box sequences by hand. The argument tests check the command for
 * each kind of copy without running it. The cache tests use files of chosen size and modification
 * time, because names and deletion order depend on both.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "t_video/ffprobe.hpp"
#include "t_video/playback.hpp"
#include "t_video/video_cache.hpp"
#include "testkit.hpp"

namespace vyx::video {
namespace {

namespace fs = std::filesystem;

// A box header of `size` with its body filled in up to `size` bytes (or only the header).
std::vector<std::uint8_t> box(std::string_view type, std::uint32_t size, bool header_only = false) {
  // MP4 boxes start with a big-endian 32-bit size, followed by the type.
  std::vector<std::uint8_t> b{std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                              std::uint8_t(size)};
  for (char c : type) b.push_back(static_cast<std::uint8_t>(c));
  // At least the 8 header bytes are kept, so a box claiming size 0 or 5 still has a complete
  // header to read.
  if (!header_only) b.resize(std::max<std::size_t>(size, 8));
  return b;
}
std::vector<std::uint8_t> join(std::vector<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PlaybackIndexScan, TopLevelBoxes) {
  auto large = box("free", 1);  // a 64-bit size of 24 bytes follows
  large.resize(24);
  // Bytes 8 to 15 hold the big-endian 64-bit size. Setting the last of them to 24 gives the full
  // length of this box, so the scan lands exactly on the next one.
  large[15] = 24;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool first;
  };
  // The answer is true just when moov is reached before mdat, and doubtful input counts as false.
  // The cut box has 4 of its 8 size bytes. A size of 5 is smaller than the header itself. The box
  // of 0x7fffffff bytes leads past the buffer, so the moov placed right behind its header must not
  // be found.
  std::vector<Case> cases = {
      {"moov before mdat", join({box("ftyp", 24), box("moov", 100), box("mdat", 16)}), true},
      {"mdat before moov", join({box("ftyp", 24), box("mdat", 64), box("moov", 100)}), false},
      {"64-bit size skipped", join({box("ftyp", 16), large, box("moov", 8)}), true},
      {"64-bit size cut short", join({box("ftyp", 16), std::vector<std::uint8_t>(large.begin(), large.begin() + 12)}),
       false},
      {"size 0 stops", join({box("ftyp", 16), box("free", 0), box("moov", 8)}), false},
      {"size 5 stops", join({box("ftyp", 16), box("free", 5), box("moov", 8)}), false},
      {"box beyond the window", join({box("ftyp", 16), box("free", 0x7fffffff, true), box("moov", 8)}), false},
      {"neither", join({box("ftyp", 16), box("free", 16)}), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(index_comes_first(c.bytes), c.first) << c.name;
  // A file that cannot be opened gives the same answer as one whose index comes later.
  EXPECT_FALSE(file_index_comes_first("/nonexistent/clip.mp4"));
}

std::string probe(const char* format, const char* video, const char* audio_codec, int channels, const char* profile) {
  // An empty audio codec leaves out the audio stream, and an empty profile leaves out that key,
  // which differs from a key with an empty value.
  std::string streams = fmt::format(R"({{"index":0,"codec_type":"video","codec_name":"{}"}})", video);
  if (*audio_codec)
    streams += fmt::format(R"(,{{"index":1,"codec_type":"audio","codec_name":"{}","channels":{}{}}})", audio_codec,
                           channels, *profile ? fmt::format(R"(,"profile":"{}")", profile) : std::string());
  return fmt::format(R"({{"format":{{"format_name":"{}"}},"streams":[{}]}})", format, streams);
}

TEST(PlaybackDecision, FromTheProbeDocument) {
  testkit::TempDir dir;
  auto first = dir / "first.mp4";
  auto later = dir / "later.mp4";
  auto bytes = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
  // The two files differ just in the order of their boxes, so the same probe document must give
  // direct for one and remux for the other.
  testkit::write_file(first, bytes(join({box("ftyp", 16), box("moov", 16), box("mdat", 16)})));
  testkit::write_file(later, bytes(join({box("ftyp", 16), box("mdat", 16), box("moov", 16)})));
  const char* mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  struct Case {
    const char* name;
    std::string json;
    fs::path file;
    PlaybackAction want;
  };
  // H.264 with mono or stereo AAC or MP3 can stay as it is. The container and the index then
  // choose between direct and remux: plain "mov" is remuxed even though its index comes first. Six
  // channels, HE-AAC, another video codec or Matroska lead to a transcode. "M4V" in capitals is
  // accepted as a container, but "H264" is not accepted as a codec.
  std::vector<Case> cases = {
      {"MP4 family, index first", probe(mp4, "h264", "aac", 2, "LC"), first, PlaybackAction::direct},
      {"MP4 family, index later", probe(mp4, "h264", "aac", 2, "LC"), later, PlaybackAction::remux},
      {"no audio", probe(mp4, "h264", "", 0, ""), first, PlaybackAction::direct},
      {"AAC Main, no profile, mp3", probe("M4V", "h264", "aac", 1, "Main"), first, PlaybackAction::direct},
      {"mp3 stereo", probe("mp4", "h264", "mp3", 2, ""), first, PlaybackAction::direct},
      {"aac without profile", probe("mp4", "h264", "aac", 2, ""), first, PlaybackAction::direct},
      {"mov alone, no scan", probe("mov", "h264", "aac", 2, "LC"), first, PlaybackAction::remux},
      {"mov with 6-channel AAC", probe("mov", "h264", "aac", 6, "LC"), first, PlaybackAction::transcode},
      {"HE-AAC", probe(mp4, "h264", "aac", 2, "HE-AAC"), first, PlaybackAction::transcode},
      {"HEVC MP4", probe(mp4, "hevc", "aac", 2, "LC"), first, PlaybackAction::transcode},
      {"codec names compared exactly", probe(mp4, "H264", "aac", 2, "LC"), first, PlaybackAction::transcode},
      {"Matroska", probe("matroska,webm", "h264", "aac", 2, "LC"), first, PlaybackAction::transcode},
      {"mp3 surround", probe(mp4, "h264", "mp3", 6, ""), first, PlaybackAction::transcode},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.json);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error();
    // Comparing the names makes a failed row print a readable action.
    EXPECT_EQ(playback_action_name(decide_playback(*doc, c.file)), playback_action_name(c.want)) << c.name;
  }
}

TEST(PlaybackCopy, FfmpegArguments) {
  auto remux = playback_copy_args(PlaybackAction::remux, "/v/in.mkv", "/c/out.tmp");
  // The question mark in 0:a:0? lets a silent video pass. "-f mp4" is needed because ffmpeg cannot
  // tell the format from a .tmp name, and +faststart puts the index in front of the media data, as
  // the box scan wants it.
  EXPECT_EQ(remux, (std::vector<std::string>{"-i", "/v/in.mkv", "-map", "0:v:0", "-map", "0:a:0?", "-c:v", "copy", "-c:a",
                                             "copy", "-movflags", "+faststart", "-f", "mp4", "-y", "/c/out.tmp"}));
  auto transcode = playback_copy_args(PlaybackAction::transcode, "rel/-x.mkv", "/c/out.tmp");
  // The first six arguments are the input and the two stream maps, so the slice holds the codec
  // settings.
  EXPECT_EQ(std::vector<std::string>(transcode.begin() + 6, transcode.begin() + 16),
            (std::vector<std::string>{"-c:v", "libx264", "-preset", "superfast", "-crf", "23", "-c:a", "aac", "-b:a",
                                      "192k"}));
  EXPECT_EQ(transcode[1], (fs::current_path() / "rel/-x.mkv").string());  // never read as an option
}

TEST(VideoCacheNames, HashSizeAndTime) {
  EXPECT_EQ(fnv1a_hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_hash("a"), 0xaf63dc4c8601ec8cull);
  testkit::TempDir dir;
  auto src = dir / "clip.mov";
  testkit::write_file(src, std::string(1000, 'x'));
  testkit::set_mtime(src, 1'700'000'000);
  // Path hash, size and modification time make up the name, so a source that is changed or moved
  // gets a new copy instead of an outdated one.
  EXPECT_EQ(prepared_copy_name(src.string()), fmt::format("{:x}_1000_1700000000.mp4", fnv1a_hash(src.string())));
  testkit::set_mtime(src, -86400);
  // A time before 1970 is stored as 0, not as a negative number.
  EXPECT_EQ(prepared_copy_name(src.string()), fmt::format("{:x}_1000_0.mp4", fnv1a_hash(src.string())));
  // A missing source still gets a name, with 0 for both size and time.
  EXPECT_EQ(prepared_copy_name("/gone/clip.mov"), fmt::format("{:x}_0_0.mp4", fnv1a_hash("/gone/clip.mov")));
  // Here the hash is written in decimal, while the copy's own name has it in hexadecimal.
  EXPECT_EQ(prepared_temp_name("abc_1_2.mp4", "", 7), fmt::format("abc_1_2.mp4.{}.7.tmp", 0xcbf29ce484222325ull));
}

constexpr std::uint64_t GiB = 1ull << 30;

// Sparse files of chosen sizes, modified one second apart in the order given.
void make_sparse(const fs::path& dir, const std::vector<std::pair<std::string, std::uint64_t>>& files,
                 std::int64_t t = 1'600'000'000) {
  for (const auto& [name, size] : files) {
    testkit::write_file(dir / name, "");
    // Extending with truncate writes no data, so files of many GiB need hardly any disk space. A
    // failed assertion leaves this helper, not the calling test.
    ASSERT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(size)), 0);
    testkit::set_mtime(dir / name, t++);
  }
}

TEST(VideoCacheTrim, OldestFirstDownToSevenGiB) {
  {
    testkit::TempDir dir;
    // Trimming starts above 10 GiB, and these files add up to exactly that.
    make_sparse(dir.path(), {{"a.mp4", 4 * GiB}, {"b.mp4", 4 * GiB}, {"c.mp4", 2 * GiB}});
    trim_video_cache(dir.path());
    EXPECT_EQ(testkit::entry_count(dir.path()), 3u) << "exactly 10 GiB stays";
  }
  {
    testkit::TempDir dir;
    // One byte over the limit starts the trim. Age decides, not name: c goes first and leaves 8
    // GiB and a byte, still above 7, then a goes and b remains.
    make_sparse(dir.path(), {{"c.mp4", 2 * GiB}, {"a.mp4", 4 * GiB}, {"b.mp4", 4 * GiB + 1}});
    trim_video_cache(dir.path());
    EXPECT_FALSE(fs::exists(dir / "c.mp4"));
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));
    EXPECT_TRUE(fs::exists(dir / "b.mp4"));
  }
  {
    testkit::TempDir dir;
    make_sparse(dir.path(), {{"a.mp4.123.tmp", 20 * GiB}, {"a.mp4", GiB}});
    fs::create_directory(dir / "sub");
    make_sparse(dir / "sub", {{"big.mp4", 20 * GiB}});
    // The link has a name that would count and points to 20 GiB, so following it would start a
    // trim.
    fs::create_symlink(dir / "a.mp4.123.tmp", dir / "link.mp4");
    trim_video_cache(dir.path());
    EXPECT_EQ(testkit::entry_count(dir.path()), 4u) << "temporary files, folders and links are not counted";
    EXPECT_TRUE(fs::exists(dir / "sub/big.mp4"));
    // The later start time keeps the old a.mp4 the oldest. Removing it leaves 10 GiB, which would
    // not start a trim but is still above the 7 GiB target, so x.mp4 goes too.
    make_sparse(dir.path(), {{"x.mp4", 6 * GiB}, {"y.mp4", 4 * GiB}}, 1'700'000'000);  // now 11 GiB counted
    trim_video_cache(dir.path());
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));
    EXPECT_FALSE(fs::exists(dir / "x.mp4"));
    EXPECT_TRUE(fs::exists(dir / "y.mp4"));  // 4 GiB left: the walk stops at 7 GiB or below
    EXPECT_TRUE(fs::exists(dir / "a.mp4.123.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
  }
  trim_video_cache("/nonexistent/video_cache");  // nothing to list, nothing reported
}

}  // namespace
}  // namespace vyx::video
