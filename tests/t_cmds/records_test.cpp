// The argument records: what a missing key defaults to, which values are refused and with which
// reader text, the array form, and the key order they are written in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "t_cmds/records/all_records.hpp"

using namespace vyx::cmds;
namespace json = vyx::json;

namespace {

// One input with its single expected text. A good input is written back and compared as text,
// which checks values, defaults and key order together.
struct RecordCase {
  // A plain pointer that owns nothing: text built at run time must be held in a named string until
  // the check is over.
  const char* input;     // JSON text as the interface sends it
  std::string expected;  // the record written back (defaults filled in), or the error text
  // True by default, so a good case needs just two members; `refused` fills in the third.
  bool ok = true;
};

// Each case goes from text to a free JSON value, then to the record `T`, and back to text.
template <class T>
void check(const std::vector<RecordCase>& cases) {
  for (const RecordCase& c : cases) {
    auto r = json::read<T>(json::parse_value(c.input));
    // A wrong outcome ends this `check` and skips its remaining cases, but returns to the calling
    // test, which goes on with its next statement.
    ASSERT_EQ(r.has_value(), c.ok) << json::Record<T>::name << " " << c.input << ": "
                                   << (r ? json::dump(*r) : r.error());
    EXPECT_EQ(r ? json::dump(*r) : r.error(), c.expected) << json::Record<T>::name << " " << c.input;
  }
}

RecordCase refused(const char* input, std::string error) { return {input, std::move(error), false}; }

// A refusal of a float field: the reader names the expected float type itself, so only the start
// of its text is fixed here.
template <class T>
void check_float_refused(const std::string& input, const std::string& start) {
  auto r = json::read<T>(json::parse_value(input));
  ASSERT_FALSE(r) << input;
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The full
  // message is printed if it fails.
  EXPECT_EQ(r.error().rfind(start, 0), 0u) << r.error();
}

}  // namespace

TEST(ArgumentRecords, AlbumAndCollectionOrder) {
  // The unknown key `extra` is dropped, and `id` is written first although it came second. The
  // array form fills the fields by place, so `[3,4]` gives id 3 and displayOrder 4, and a short
  // array is refused with the full field count.
  check<AlbumDisplayOrder>({
      {R"({"displayOrder":2,"id":1,"extra":true})", R"({"id":1,"displayOrder":2})"},
      {"[3,4]", R"({"id":3,"displayOrder":4})"},
      refused(R"({"id":1})", "missing field `displayOrder`"),
      refused("[1]", "invalid length 1, expected struct AlbumDisplayOrder with 2 elements"),
      refused(R"("1")", "invalid type: string \"1\", expected struct AlbumDisplayOrder"),
      refused(R"({"id":1.5,"displayOrder":2})", "invalid type: floating point `1.5`, expected i64"),
  });
  // Null is not the same as a missing key: a required number given as null is refused for its
  // type, not reported as missing.
  check<ACollectionOrder>({
      {"[5,6]", R"({"id":5,"sortOrder":6})"},
      refused("[5]", "invalid length 1, expected struct ACollectionOrder with 2 elements"),
      refused(R"({"id":5,"sortOrder":null})", "invalid type: null, expected i64"),
  });
}

TEST(ArgumentRecords, DeleteSelectionAndItsScope) {
  check<BatchDeleteFile>({
      {R"({"fileId":1,"filePath":"/a.jpg"})", R"({"fileId":1,"filePath":"/a.jpg"})"},
      refused(R"({"fileId":"1","filePath":"/a.jpg"})", "invalid type: string \"1\", expected i64"),
      refused(R"({"fileId":1})", "missing field `filePath`"),
  });
  // The scope may be a plain string or a map whose single key is the variant with a null value;
  // both are written back as the string. A map with two keys is refused before its names matter.
  // The pairs in `companions` use the array form of the nested record, so `[2,"/b.jpg"]` comes
  // back as an object.
  check<FileDeleteSelection>({
      {R"({"libraryId":"L","scope":"raw","companions":[[2,"/b.jpg"]]})",
       R"({"libraryId":"L","scope":"raw","companions":[{"fileId":2,"filePath":"/b.jpg"}]})"},
      {R"({"libraryId":"L","scope":{"companion":null},"companions":[]})",
       R"({"libraryId":"L","scope":"companion","companions":[]})"},
      refused(R"({"libraryId":"L","scope":"all","companions":[]})",
              "unknown variant `all`, expected one of `both`, `raw`, `companion`"),
      refused(R"({"libraryId":"L","scope":{"all":null},"companions":[]})",
              "unknown variant `all`, expected one of `both`, `raw`, `companion`"),
      refused(R"({"libraryId":"L","scope":3,"companions":[]})", "invalid type: integer `3`, expected string or map"),
      refused(R"({"libraryId":"L","scope":{"raw":null,"both":null},"companions":[]})",
              "invalid value: map, expected map with a single key"),
      refused(R"({"libraryId":"L","scope":"both"})", "missing field `companions`"),
      // A file shown without a partner has a null companion.
      {R"({"libraryId":"L","scope":"both","companions":[null,[2,"/b.jpg"]]})",
       R"({"libraryId":"L","scope":"both","companions":[null,{"fileId":2,"filePath":"/b.jpg"}]})"},
  });
}

TEST(ArgumentRecords, TheDeleteResultKeepsItsKeyOrder) {
  EXPECT_EQ(json::dump(BatchDeleteResult{{3, 1}, 2, {7}}),
            R"({"deletedFileIds":[3,1],"failedCount":2,"trashFailedFileIds":[7]})");
  // An empty result still writes its three keys, with empty arrays and a zero, so the reader of
  // the answer need not handle missing ones.
  EXPECT_EQ(json::dump(BatchDeleteResult{}), R"({"deletedFileIds":[],"failedCount":0,"trashFailedFileIds":[]})");
}

TEST(ArgumentRecords, RenameOptionsAndItems) {
  // `start` must fit an unsigned 32-bit number. The largest is 4294967295, so 4294967296 is
  // refused by one, and -1 is refused instead of wrapping round.
  check<RenameOptions>({
      {R"({"name":"Trip","start":1,"digits":3})", R"({"name":"Trip","start":1,"digits":3})"},
      refused(R"({"name":"Trip","start":-1,"digits":3})", "invalid value: integer `-1`, expected u32"),
      refused(R"({"name":"Trip","start":4294967296,"digits":3})",
              "invalid value: integer `4294967296`, expected u32"),
      refused(R"({"name":"Trip","start":1})", "missing field `digits`"),
  });
  // Written by the preview, read back unchanged with the confirmation.
  check<RenameItem>({
      {R"({"companions":2,"newName":"b.jpg","oldName":"a.jpg","id":9})",
       R"({"id":9,"oldName":"a.jpg","newName":"b.jpg","companions":2})"},
      refused(R"({"id":9,"oldName":"a.jpg","newName":"b.jpg"})", "missing field `companions`"),
      refused(R"([9,"a.jpg","b.jpg"])", "invalid length 3, expected struct RenameItem with 4 elements"),
  });
}

// The record mixes required fields, fields that become null and one with a default. The long
// shared part is kept in one place so that each input shows only what differs.
TEST(ArgumentRecords, EditParams) {
  // This has no opening brace and ends in a comma, so it is only valid inside `with`, which adds
  // the brace and the rest.
  const std::string base = R"("sourceFilePath":"/s.jpg","destFilePath":"/d.png","outputFormat":"png",)"
                           R"("orientation":1,"flipHorizontal":false,"flipVertical":true,"rotate":90,)";
  auto with = [&](std::string rest) { return "{" + base + rest + "}"; };
  // It repeats the same fields with the opening brace, because it is the start of the expected
  // text. The two must be changed together.
  const std::string written_base = R"({"sourceFilePath":"/s.jpg","destFilePath":"/d.png","outputFormat":"png",)"
                                   R"("orientation":1,"flipHorizontal":false,"flipVertical":true,"rotate":90,)";
  // Nothing optional is given: `cropAngle` becomes 0.0, the other missing fields null. The crop
  // array is read as x, y, width, height.
  std::string minimal = with(R"("crop":[0,0,10,20],"resize":{})");
  // `hue_rotate` is the one key written with an underscore. The `hueRotate` of 99 is dropped like
  // an unknown key, so 30 is what comes back.
  std::string adjusted = with(R"("crop":{"x":1,"y":2,"width":3,"height":4},"resize":{"width":100,"height":null},)"
                              R"("quality":80,"hue_rotate":30,"hueRotate":99,"filter":"sepia","cropAngle":1.5)");
  std::string bad_crop = with(R"("crop":[0,0,10],"resize":{})");
  // One above 255, the largest value of a u8.
  std::string bad_quality = with(R"("crop":[0,0,1,1],"resize":{},"quality":256)");
  std::string no_resize = with(R"("crop":[0,0,1,1])");
  // The default stands in for a missing key only. An explicit null is still read as a float and
  // refused.
  std::string null_angle = with(R"("crop":[0,0,1,1],"resize":{},"cropAngle":null)");
  // The `c_str` pointers stay valid because the strings are locals of this test and are not
  // changed before `check` returns.
  check<EditParams>({
      {minimal.c_str(),
       written_base + R"("cropAngle":0.0,"crop":{"x":0,"y":0,"width":10,"height":20},)"
                      R"("resize":{"width":null,"height":null},"quality":null,"filter":null,"brightness":null,)"
                      R"("contrast":null,"blur":null,"hue_rotate":null,"saturation":null})"},
      {adjusted.c_str(),
       written_base + R"("cropAngle":1.5,"crop":{"x":1,"y":2,"width":3,"height":4},)"
                      R"("resize":{"width":100,"height":null},"quality":80,"filter":"sepia","brightness":null,)"
                      R"("contrast":null,"blur":null,"hue_rotate":30,"saturation":null})"},
      refused(bad_crop.c_str(), "invalid length 3, expected struct CropData with 4 elements"),
      refused(bad_quality.c_str(), "invalid value: integer `256`, expected u8"),
      refused(no_resize.c_str(), "missing field `resize`"),
      refused(R"({"sourceFilePath":"/s.jpg"})", "missing field `destFilePath`"),
  });
  check_float_refused<EditParams>(null_angle, "invalid type: null, expected f");
}

TEST(ArgumentRecords, ThumbRequestAndBatchMetadataUpdate) {
  // A one-field record still has an array form, `[7]`. The unknown `size` is ignored and does not
  // come back.
  check<ThumbRequest>({
      {"[7]", R"({"fileId":7})"},
      {R"({"fileId":7,"size":1})", R"({"fileId":7})"},
      refused("{}", "missing field `fileId`"),
  });
  // Missing or null leaves a column unchanged; an empty comment empties it.
  check<BatchFileMetadataUpdate>({
      {R"({"fileIds":[1,2],"comment":null,"rating":null})",
       R"({"fileIds":[1,2],"isFavorite":null,"rating":null,"cullingFlag":null,"rotateDelta":null,"comment":null})"},
      {R"({"fileIds":[1],"comment":"","isFavorite":true,"rotateDelta":-90})",
       R"({"fileIds":[1],"isFavorite":true,"rating":null,"cullingFlag":null,"rotateDelta":-90,"comment":""})"},
      {R"([[3],null,5,null,null,null])",
       R"({"fileIds":[3],"isFavorite":null,"rating":5,"cullingFlag":null,"rotateDelta":null,"comment":null})"},
      refused(R"([[3],null,5])", "invalid length 3, expected struct BatchFileMetadataUpdate with 6 elements"),
      refused(R"({"rating":3})", "missing field `fileIds`"),
      refused(R"({"fileIds":[1],"rating":2.5})", "invalid type: floating point `2.5`, expected i32"),
      refused(R"({"fileIds":[1],"cullingFlag":"pick"})", "invalid type: string \"pick\", expected i32"),
  });
}

TEST(ArgumentRecords, KeepRules) {
  // `preferredSize` has a default, so it may be missing by key and also at the end of the array:
  // three elements pass and give `largestDimensions`. Two are refused because `preferredDate` has
  // no default, and five because nothing may follow the last field. A wrong variant name is
  // answered with the full list of good ones.
  check<KeepRules>({
      {R"({"folderIds":[4,2],"preferFormat":"jpegHeic","preferredDate":"modifiedLatest",)"
       R"("preferredSize":"smallestFileSize"})",
       R"({"folderIds":[4,2],"preferFormat":"jpegHeic","preferredDate":"modifiedLatest",)"
       R"("preferredSize":"smallestFileSize"})"},
      {R"({"folderIds":[],"preferFormat":"raw","preferredDate":"createdEarliest"})",
       R"({"folderIds":[],"preferFormat":"raw","preferredDate":"createdEarliest",)"
       R"("preferredSize":"largestDimensions"})"},
      {R"([[1],"ignore","createdLatest"])",
       R"({"folderIds":[1],"preferFormat":"ignore","preferredDate":"createdLatest",)"
       R"("preferredSize":"largestDimensions"})"},
      refused(R"([[1],"ignore"])", "invalid length 2, expected struct KeepRules with 4 elements"),
      refused(R"([[1],"ignore","createdLatest","ignore","x"])", "invalid length 5, expected fewer elements in array"),
      refused(R"({"folderIds":[],"preferFormat":"jpeg","preferredDate":"createdEarliest"})",
              "unknown variant `jpeg`, expected one of `ignore`, `raw`, `jpegHeic`"),
      refused(R"({"folderIds":[],"preferFormat":"raw","preferredDate":"oldest"})",
              "unknown variant `oldest`, expected one of `createdEarliest`, `createdLatest`, `modifiedEarliest`, "
              "`modifiedLatest`"),
      refused(R"({"folderIds":[],"preferFormat":"raw"})", "missing field `preferredDate`"),
      refused(R"({"folderIds":["1"],"preferFormat":"raw","preferredDate":"createdEarliest"})",
              "invalid type: string \"1\", expected i64"),
  });
}

TEST(ArgumentRecords, DedupDeleteRequestAndImageSearchParams) {
  // Missing keys split into two kinds. The ids and `planToken` become null, while `groupRawPairs`
  // and `preview` become false. That second kind does not accept an explicit null, as the last
  // case shows. In the array form the fourth and sixth places are `deleteAll` and `groupRawPairs`.
  check<DedupDeleteRequest>({
      {R"({"deleteAll":false,"permanently":true})",
       R"({"groupIds":null,"fileIds":null,"similarGroupId":null,"deleteAll":false,"permanently":true,)"
       R"("groupRawPairs":false,"preview":false,"planToken":null})"},
      {R"({"fileIds":[3],"similarGroupId":8,"deleteAll":false,"permanently":false,"preview":true,"planToken":"ab"})",
       R"({"groupIds":null,"fileIds":[3],"similarGroupId":8,"deleteAll":false,"permanently":false,)"
       R"("groupRawPairs":false,"preview":true,"planToken":"ab"})"},
      {R"([null,[1],null,true,false,true,false,null])",
       R"({"groupIds":null,"fileIds":[1],"similarGroupId":null,"deleteAll":true,"permanently":false,)"
       R"("groupRawPairs":true,"preview":false,"planToken":null})"},
      refused(R"({"deleteAll":false})", "missing field `permanently`"),
      refused(R"({"deleteAll":false,"permanently":true,"groupRawPairs":null})", "invalid type: null, expected a boolean"),
  });
  // An integer is accepted for the float `threshold` and written back as 1.0. A missing `fileType`
  // becomes 0, while a missing `fileId` stays null. An empty search text is a value and passes,
  // but its key may not be left out.
  check<ImageSearchParams>({
      {R"({"searchText":"","threshold":0.5})", R"({"searchText":"","fileId":null,"threshold":0.5,"fileType":0})"},
      {R"({"searchText":"dog","threshold":1,"fileId":12,"fileType":2})",
       R"({"searchText":"dog","fileId":12,"threshold":1.0,"fileType":2})"},
      refused(R"({"searchText":"dog"})", "missing field `threshold`"),
      refused(R"({"threshold":0.5})", "missing field `searchText`"),
  });
  check_float_refused<ImageSearchParams>(R"({"searchText":"dog","threshold":"high"})",
                                         "invalid type: string \"high\", expected f");
}

TEST(ArgumentRecords, BackupRecords) {
  check<RestoreSelection>({
      {R"({"libraryName":"Home","shouldRename":true})", R"({"libraryName":"Home","shouldRename":true})"},
      refused(R"({"libraryName":"Home"})", "missing field `shouldRename`"),
  });
  // The nested libraries are read by their own record, so a missing `dbSize` inside the list fails
  // the whole read.
  check<BackupMetaData>({
      {R"({"createdAt":1700000000,"libraries":[{"name":"Home","dbSize":4096}]})",
       R"({"createdAt":1700000000,"libraries":[{"name":"Home","dbSize":4096}]})"},
      refused(R"({"createdAt":1,"libraries":[{"name":"Home"}]})", "missing field `dbSize`"),
  });
  // Read from the archive's file, a repeated field fails and the message says where.
  auto dup = json::read_text<BackupMetaData>("{\"createdAt\":1,\n\"createdAt\":2,\"libraries\":[]}");
  ASSERT_FALSE(dup);
  // Only the start is compared, so whatever follows the line number is left open.
  EXPECT_EQ(dup.error().rfind("duplicate field `createdAt` at line 2", 0), 0u) << dup.error();
}
