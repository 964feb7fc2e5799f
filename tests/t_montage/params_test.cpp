// The page checks in their order, the colour syntax, and the command as the window calls it.
#include <gtest/gtest.h>

#include "montage_fixtures.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_montage/color.hpp"
#include "t_montage/montage_json.hpp"
#include "testkit/testkit.hpp"

namespace vyx::montage {
namespace {

using namespace testing;

// All leading hashes are dropped, digits may be of either case, and alpha is set to 255. For
// example, ff 80 00 reads as 255, 128, 0.
TEST(MontageColor, HashesAreOptionalAndAnyNumberIsAllowed) {
  for (const char* text : {"#ff8000", "ff8000", "##ff8000", "#FF8000"}) {
    auto c = parse_color(text);
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(*c, (Rgba{255, 128, 0, 255})) << text;
  }
}

TEST(MontageColor, AnythingButSixHexDigitsIsRefusedWithTheTextSent) {
  // The two texts with é matter because that letter takes two bytes in UTF-8: "ff80é" is six bytes
  // long and passes a plain length check, so each byte must also be tested as a hex digit. "" and
  // "#" both leave no digits at all.
  for (std::string text : {"#f80", "#ff800", "#gg8000", "#ff80000", "", "#", "#ff8é0", "ff80\xC3\xA9"}) {
    auto c = parse_color(text);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error(), "Invalid color: " + text);
  }
}

// `change` is a plain function pointer, so the lambdas in the table cannot capture anything. Each
// one edits a page that would otherwise be accepted.
struct CheckCase {
  const char* name;
  void (*change)(MontageParams&);
  std::string error;  // empty: accepted
};

class MontageChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(MontageChecks, FirstFailingCheckAnswers) {
  MontageParams p = page(40, 30);
  // Printing skips the destination check and writes no file, so the accepted case succeeds
  // although the page's default folder is missing.
  p.for_print = true;
  GetParam().change(p);
  CountingSources src;
  auto r = render_montage(p, {src.sources(), {}});
  if (GetParam().error.empty()) {
    EXPECT_TRUE(r) << r.error();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().error);
    EXPECT_EQ(src.decodes, 0) << "checks come before any work";
  }
}

// The order is size, items, background, border colour. Cases that break two rules at once pin it
// down: width 0 with no items must answer with the size. 12000 is the largest width accepted, and
// that case uses a height of 2 to keep the canvas at 24,000 pixels.
INSTANTIATE_TEST_SUITE_P(
    Order, MontageChecks,
    ::testing::Values(
        CheckCase{"width12000", [](MontageParams& p) { p.width = 12000, p.height = 2; }, ""},
        CheckCase{"width12001", [](MontageParams& p) { p.width = 12001; }, "Invalid montage size: 12001x30"},
        CheckCase{"width0", [](MontageParams& p) { p.width = 0; }, "Invalid montage size: 0x30"},
        CheckCase{"height0", [](MontageParams& p) { p.height = 0; }, "Invalid montage size: 40x0"},
        CheckCase{"sizeBeforeItems", [](MontageParams& p) { p.width = 0, p.items.clear(); },
                  "Invalid montage size: 0x30"},
        CheckCase{"noItems", [](MontageParams& p) { p.items.clear(); }, "No photos in the montage"},
        CheckCase{"itemsBeforeColour", [](MontageParams& p) { p.items.clear(), p.background = "x"; },
                  "No photos in the montage"},
        CheckCase{"background", [](MontageParams& p) { p.background = "#f80"; }, "Invalid color: #f80"},
        CheckCase{"backgroundFirst", [](MontageParams& p) { p.background = "a", p.border_color = "b"; },
                  "Invalid color: a"},
        CheckCase{"border", [](MontageParams& p) { p.border_color = "#gg8000"; }, "Invalid color: #gg8000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MontageChecks, ExistingDestinationIsRefusedUnlessPrinting) {
  testkit::TempDir dir;
  testkit::write_file(dir / "taken.jpg", "mine");
  std::filesystem::create_directory(dir / "folder");
  // A folder at the destination counts as existing, just like a file.
  for (auto dest : {dir / "taken.jpg", dir / "folder"}) {
    MontageParams p = page(40, 30, dest.string());
    p.background = "bad";  // the destination is checked before the colours
    CountingSources src;
    auto r = render_montage(p, {src.sources(), {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File already exists: " + dest.string());
    // The same path is accepted once the page is for print, since nothing is written there. The
    // background has to be repaired first, because the colours are still checked.
    p.for_print = true;
    p.background = "#000000";
    EXPECT_TRUE(render_montage(p, {src.sources(), {}}));
  }
  EXPECT_EQ(testkit::read_file(dir / "taken.jpg"), "mine");
}

TEST(MontageRecords, OptionalKeysTakeTheirDefaults) {
  // Three kinds of input are mixed here: null values (`quality`, `scaling`), keys left out (such
  // as the file id, caption and print flag) and unknown keys at both levels. Null and absent both
  // give an empty optional, unknown keys are ignored, and whole numbers are accepted for the float
  // fields.
  json::Value v = {{"width", 10}, {"height", 20}, {"background", "#000000"}, {"borderColor", "#ffffff"},
                   {"shadow", true}, {"destFilePath", "/x.jpg"}, {"outputFormat", "png"}, {"quality", nullptr},
                   {"unknownKey", 1},
                   {"items", {{{"path", "/a.jpg"}, {"orientation", 6}, {"rotate", -90}, {"x", 0.1}, {"y", 0},
                               {"w", 1}, {"h", 0.5}, {"rotation", 12.5}, {"border", 0.01}, {"scaling", nullptr},
                               {"extra", "ignored"}}}}};
  auto p = json::read<MontageParams>(v);
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->quality);
  EXPECT_FALSE(p->for_print);
  EXPECT_EQ(p->raw_display_options, image::RawDisplayOptions{});
  ASSERT_EQ(p->items.size(), 1u);
  const MontageItem& it = p->items[0];
  EXPECT_EQ(it.file_id, 0);
  EXPECT_EQ(it.orientation, 6);
  EXPECT_EQ(it.rotate, -90);
  EXPECT_FLOAT_EQ(it.rotation, 12.5f);
  EXPECT_FALSE(it.caption);
  EXPECT_EQ(it.caption_height, 0.0f);
  EXPECT_FALSE(it.scaling);
  // An item without a scaling value neither fits nor stretches, which leaves the fill mode.
  EXPECT_FALSE(it.fits());
  EXPECT_FALSE(it.stretches());

  // A key without a default makes the whole read fail when it is absent.
  v.erase("shadow");
  EXPECT_FALSE(json::read<MontageParams>(v)) << "shadow is required";
}

TEST(MontageCommand, AnswersThroughTheDispatcher) {
  cmds::TestTransport t;
  json::Value params = {{"width", 10}, {"height", 10}, {"background", "#000000"}, {"borderColor", "#ffffff"},
                        {"shadow", false}, {"items", json::Value::array()}, {"destFilePath", "/x.jpg"},
                        {"outputFormat", "png"}};
  // The command takes its page under the single key "params". The empty item list stops it at the
  // checks, so no file is touched, and the error arrives as a JSON string, which is why the quotes
  // belong to the expected text.
  auto a = t.call("render_montage", {{"params", params}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"No photos in the montage\"");
}

}  // namespace
}  // namespace vyx::montage
