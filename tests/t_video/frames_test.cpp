/*
 * Checks how one JPEG frame is grabbed from a video or HEIF file: which position is sought, which
 * stream is selected, and what is tried next when ffmpeg fails. Most tests use a pair of fake
 * programs, where ffprobe prints a chosen document and ffmpeg logs its command line before acting
 * out a result. The tests then read the log, so the number and order of the calls are checked as
 * well as the final value. The last two tests run the real programs on generated clips and look at
 * the resulting pictures.
 */
#include "t_video/frames.hpp"

#include <gtest/gtest.h>

#include "fake_programs.hpp"
#include "t_image/decode.hpp"
#include "t_video/ffprobe.hpp"

namespace vyx::video {
namespace {

const std::string kProbe(kFfprobeFile), kMpeg(kFfmpegFile);

std::string probe_json(const char* format, const char* codec, const char* duration) {
  // The arguments are not passed in parameter order, because the duration stands before the codec
  // name in the document.
  return fmt::format(R"({{"format":{{"format_name":"{}","duration":"{}"}},"streams":[{{"index":0,"codec_type":"video","codec_name":"{}"}}]}})",
                     format, duration, codec);
}

// Fake ffprobe printing `json` (or failing), fake ffmpeg running `ffmpeg_body`; every ffmpeg call's
// arguments are appended to "calls" as one line.
struct Fakes {
  testkit::FakePrograms f;
  Fakes(const std::string& json, const std::string& ffmpeg_body) {
    // The quoted EOF keeps the shell from expanding anything inside the JSON. An empty document
    // stands for a probe that fails.
    f.add(kProbe, json.empty() ? "exit 1" : "cat <<'EOF'\n" + json + "\nEOF");
    // Appending keeps one line for each attempt, while the ".args" file is overwritten by every
    // run and would show just the last retry. "$*" joins the arguments with spaces, so the limits
    // between them are lost in this log.
    f.add(kMpeg, "echo \"$*\" >> \"$(dirname \"$0\")/calls\"\n" + ffmpeg_body);
    for (const char* name : {"clip.mp4", "clip.mov", "a.heic", "a.mp4"}) testkit::write_file(f.path() / name, "media");
  }
  std::filesystem::path media(const char* name) const { return f.path() / name; }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::string text = testkit::read_file(f.path() / "calls"), line;
    for (char c : text) {
      if (c == '\n') out.push_back(std::exchange(line, {}));
      else line += c;
    }
    return out;
  }
};

// Tells whether a call seeks before or after opening the input. "-ss 10 -i x" gives "in 10", a
// quick jump in the file, and "-i x -ss 10" gives "out 10", where ffmpeg decodes and discards up
// to that point.
std::string ss_part(const std::string& call) {
  auto at = call.find("-ss ");
  if (at == std::string::npos) return "none";
  auto i = call.find("-i ");
  return (at < i ? "in " : "out ") + call.substr(at + 4, call.find(' ', at + 4) - at - 4);
}

TEST(FrameGrab, SeekTimesAndModes) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::uint64_t> known;
    std::optional<std::uint8_t> percent;
    std::string first_seek;
  };
  // Without a percentage the seek goes to a tenth of the duration, so 30 s gives 3. At 10.5 s
  // there is no seek, at 11 s there is. The result stays inside the clip: 0 % of 100 s becomes 1
  // and 100 % becomes 99. A known duration of 200 s at 50 % gives 100, although the probed 10 s
  // would give no seek. HEVC in the MOV family seeks after the input.
  std::vector<Case> cases = {
      {"10 s", probe_json("mov,mp4", "h264", "10.5"), {}, {}, "none"},
      {"11 s, default percentage", probe_json("mov,mp4", "h264", "11"), {}, {}, "in 1"},
      {"100 s, 0 %", probe_json("mov,mp4", "h264", "100"), {}, 0, "in 1"},
      {"100 s, 100 %", probe_json("mov,mp4", "h264", "100"), {}, 100, "in 99"},
      {"known duration wins", probe_json("mov,mp4", "h264", "10"), 200, 50, "in 100"},
      {"HEVC MOV", probe_json("mov,mp4,m4a,3gp,3g2,mj2", "hevc", "100"), {}, {}, "out 10"},
      {"failed probe, no duration", "", {}, {}, "none"},
      {"failed probe, known duration", "", 30, {}, "in 3"},
  };
  for (const auto& c : cases) {
    Fakes fx(c.json, "printf 'JPEG'");
    auto r = probe_heif_or_mov({fx.media("clip.mp4"), 256, c.known, c.percent}, fx.f.path());
    // The outer result carries an error, the inner optional tells whether a frame was made. A
    // failed probe still has to give a frame here.
    ASSERT_TRUE(r && *r) << c.name;
    EXPECT_EQ(std::string((*r)->begin(), (*r)->end()), "JPEG");
    auto calls = fx.calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(ss_part(calls[0]), c.first_seek) << c.name;
    // The commas inside min() are escaped because a bare comma separates filters. The match stops
    // before the thread count, which may differ between machines.
    EXPECT_NE(calls[0].find("-map 0:v:0 -vf scale=w=min(256\\,iw):h=min(256\\,ih):force_original_aspect_ratio=decrease -vframes 1 -an -sn "
                            "-c:v mjpeg -f image2 -threads "),
              std::string::npos) << calls[0];
    EXPECT_TRUE(calls[0].ends_with(" pipe:1"));
  }
}

TEST(FrameGrab, RetryLadder) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
    std::vector<std::string> seeks;  // of each attempt
  };
  // Output seeking is a second chance for one situation: a seek error on H.264 in the MOV family,
  // unless the text also says that the moov atom was not found, in any letter case. Other failures
  // go straight to a grab without a seek. HEVC in MOV already starts with output seeking, so it
  // has two attempts rather than three.
  std::vector<Case> cases = {
      {"seek error on a 100 s H.264 MOV", probe_json("mov,mp4", "h264", "100"), "Could not seek to position",
       {"in 10", "out 10", "none"}},
      {"seek error but moov atom not found", probe_json("mov,mp4", "h264", "100"),
       "Could not seek\nMOOV ATOM NOT FOUND", {"in 10", "none"}},
      {"seek error on MKV H.264", probe_json("matroska,webm", "h264", "100"), "error while seeking", {"in 10", "none"}},
      {"other error", probe_json("mov,mp4", "h264", "100"), "Conversion failed", {"in 10", "none"}},
      {"HEVC MOV starts with output seek", probe_json("mov,mp4", "hevc", "100"), "Could not seek", {"out 10", "none"}},
  };
  for (const auto& c : cases) {
    Fakes fx(c.json, "echo '" + c.error + "' >&2; exit 1");
    testing::internal::CaptureStderr();
    auto r = probe_heif_or_mov({fx.media("clip.mov"), 128, {}, {}}, fx.f.path());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << c.name;
    // Running out of attempts is not an error for the caller: the result holds an empty optional,
    // and the reason goes to standard error.
    EXPECT_FALSE(*r) << c.name;
    EXPECT_EQ(err, "FFmpeg total thumbnail failure for " + fx.media("clip.mov").string() + ". Err: " + c.error + "\n\n") << c.name;  // ffmpeg's whole standard error, its line feed included
    std::vector<std::string> seeks;
    for (const auto& call : fx.calls()) seeks.push_back(ss_part(call));
    EXPECT_EQ(seeks, c.seeks) << c.name;
  }
}

TEST(FrameGrab, OutcomesOfOneGrabAndHeifSelectors) {
  Fakes empty(probe_json("mov", "h264", "5"), "exit 0");
  FrameGrab g{SeekMode::none, 0, "/m/a.mp4", "2", "scale=w=1:h=1:force_original_aspect_ratio=decrease", "0:v:0", 5};
  // An exit code of 0 is not enough, since a grab without any bytes counts as a failure.
  EXPECT_EQ(extract_video_frame(g, empty.f.path()).error(), "thumbnail extraction produced empty output");
  Fakes slow(probe_json("mov", "h264", "5"), "exec sleep 30");
  // Lowered from 5 so that the test waits one second. The message must show the limit that was
  // set.
  g.timeout_seconds = 1;
  EXPECT_EQ(extract_video_frame(g, slow.f.path()).error(), "thumbnail extraction timed out after 1s");

  g.selector = "[0:g:3]";
  // A selector in brackets is a filter input, which a plain -map with -vf cannot take. The scaling
  // therefore moves into -filter_complex, and its labelled output is mapped instead. Seek mode
  // none leaves out -ss.
  EXPECT_EQ(frame_grab_args(g), (std::vector<std::string>{
                                    "-i", "/m/a.mp4", "-filter_complex",
                                    "[0:g:3]scale=w=1:h=1:force_original_aspect_ratio=decrease[thumb]", "-map", "[thumb]",
                                    "-vframes", "1", "-an", "-sn", "-c:v", "mjpeg", "-f", "image2", "-threads", "2", "pipe:1"}));
  std::string grid = R"({"stream_groups":[{"index":3,"type":"Tile Grid","disposition":{"default":1},"components":[{"nb_tiles":4}]}],"streams":[]})";
  Fakes heif(grid, "printf 'JPEG'");
  auto r = probe_heif_or_mov({heif.media("a.heic"), 512, {}, {}}, heif.f.path());
  ASSERT_TRUE(r && *r);
  EXPECT_NE(heif.calls()[0].find("-filter_complex [0:g:3]scale=w=min(512\\,iw):h=min(512\\,ih):"), std::string::npos);
  Fakes no_probe("", "printf 'JPEG'");
  // A video goes on without its probe, but a HEIF file cannot, because the probe decides which
  // image is the primary one.
  EXPECT_EQ(probe_heif_or_mov({no_probe.media("a.heic"), 512, {}, {}}, no_probe.f.path()).error(), "Cannot probe HEIF primary image");
}

TEST(FrameGrab, RealClipsAndRadianceHdr) {
  testkit::TempDir d;
  auto h264 = d / "long.mp4", hevc = d / "hevc.mov", hdr = d / "sky.hdr";
  // The 12 s clip is long enough for the seeking path and the 2 s clip is not, so both ways run
  // against real programs.
  std::string cmd = "ffmpeg -v quiet -f lavfi -i testsrc=size=640x360:rate=5:duration=12 -c:v libx264 -pix_fmt yuv420p '" +
                    h264.string() + "' < /dev/null && ffmpeg -v quiet -f lavfi -i testsrc=size=320x240:rate=5:duration=2 "
                    "-c:v libx265 -pix_fmt yuv420p -tag:v hvc1 '" + hevc.string() + "' < /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const auto& clip : {h264, hevc}) {
    auto r = probe_heif_or_mov({clip, 160, {}, {}}, std::nullopt);
    ASSERT_TRUE(r && *r) << clip;
    ASSERT_GT((*r)->size(), 2u);
    // 0xFF 0xD8 are the bytes that start a JPEG file.
    EXPECT_EQ((**r)[0], 0xFF);
    EXPECT_EQ((**r)[1], 0xD8);
    auto s = probe_video_summary(clip, std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_LE(std::max(s->width, s->height), 640u);
  }
  // A tiny Radiance file: header, resolution line, flat RGBE pixels.
  std::string rgbe = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 8\n";
  // 32 pixels of four bytes each fill the 4 by 8 picture announced in the header.
  for (int i = 0; i < 32; ++i) rgbe += std::string("\x80\x40\x20\x81", 4);
  testkit::write_file(hdr, rgbe);
  testing::internal::CaptureStderr();
  auto r = probe_heif_or_mov({hdr, 4, {}, {}}, std::nullopt);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((**r)[0], 0xFF);
}


// A grabbed frame fits the asked square and is never larger than the video itself, as image
// thumbnails are never enlarged.
TEST(FrameGrab, FramesFitTheSquareWithoutEnlarging) {
  struct Case {
    const char* size;
    std::uint32_t asked, width, height;
  };
  // The sides shrink by one common factor: 640x360 into 160 is a quarter, giving 160x90, and
  // 100x400 into 200 is a half, giving 50x200.
  const std::vector<Case> cases = {
      {"160x120", 512, 160, 120},  // smaller than the square: kept as it is
      {"640x360", 160, 160, 90},   // wider: the width fits
      {"100x400", 200, 50, 200},   // taller: the height fits
      {"300x200", 300, 300, 200},  // the square's side exactly
  };
  testkit::TempDir d;
  for (const auto& c : cases) {
    auto clip = d / (std::string(c.size) + ".mp4");
    std::string cmd = "ffmpeg -v quiet -f lavfi -i testsrc=size=" + std::string(c.size) +
                      ":rate=5:duration=1 -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "' < /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.size;
    auto r = probe_heif_or_mov({clip, c.asked, {}, {}}, std::nullopt);
    ASSERT_TRUE(r && *r) << c.size;
    // Decoding the JPEG measures the picture itself, not the size asked for in the filter text.
    auto picture = image::decode_image(**r);
    ASSERT_TRUE(picture) << c.size;
    EXPECT_EQ(picture->width(), c.width) << c.size << " in " << c.asked;
    EXPECT_EQ(picture->height(), c.height) << c.size << " in " << c.asked;
  }
}

}  // namespace
}  // namespace vyx::video
