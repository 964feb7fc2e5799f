// save_xmp_metadata through the command transport: bound to the library the interface shows,
// per-file failures inside the answer, keys in their declared order.
#include <gtest/gtest.h>

#include "xmp_library.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

// Calls the save_xmp_metadata command on a library holding one rated photo and checks both the
// JSON answer and the sidecar on disk. The base fixture supplies the library id, the photo root
// and folder 1, so its SetUp must run before the file row that refers to them is inserted.
class SaveXmp : public testing_xmp::XmpLibrary {
 protected:
  void SetUp() override {
    XmpLibrary::SetUp();
    exec("INSERT INTO afiles(id,folder_id,name,size,file_type,rating) VALUES(1,1,'a.jpg',1,1,5)");
    testkit::write_file(root_ / "a.jpg", "pixels");
  }
};

// The refusal must come before any writing, so the missing sidecar matters as much as the error.
TEST_F(SaveXmp, AnotherLibraryWritesNothing) {
  auto a = call("save_xmp_metadata", {{"libraryId", "not-" + library_}, {"fileIds", {1}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Library changed\"");
  EXPECT_FALSE(fs::exists(root_ / "a.jpg.xmp"));
}

TEST_F(SaveXmp, UnknownIdsAreFailuresBesideTheSaved) {
  auto a = call("save_xmp_metadata", {{"libraryId", library_}, {"fileIds", {1, 404}}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "{\"savedIds\":[1],\"failures\":[{\"fileId\":404,\"error\":\"File #404: Query returned no rows\"}]}");
  EXPECT_NE(testkit::read_file(root_ / "a.jpg.xmp").find("<xmp:Rating>5</xmp:Rating>"), std::string::npos);

  // An empty list is a success with both keys present, while leaving out fileIds fails the whole
  // call.
  auto empty = call("save_xmp_metadata", {{"libraryId", library_}, {"fileIds", json::Value::array()}});
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.json, "{\"savedIds\":[],\"failures\":[]}");
  auto bad = call("save_xmp_metadata", {{"libraryId", library_}});
  EXPECT_FALSE(bad.ok);
}

}  // namespace
}  // namespace vyx
