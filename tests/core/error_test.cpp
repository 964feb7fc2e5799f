// Errors carry a code beside their text: the code survives every way an error travels (VYX_TRY,
// wrap_error, a text composed around it), and the older string forms still produce errors whose
// text is unchanged and whose code is `other`.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/error.hpp"

namespace vyx {
namespace {

Result<int> busy() { return fail(ErrorCode::busy, "Database is busy."); }
Result<int> plain_text() { return std::unexpected(std::string("plain text")); }
std::expected<int, std::string> string_typed() { return std::unexpected<std::string>("typed as a string"); }

Result<int> tried(Result<int> (*f)()) {
  VYX_TRY(int v, f());
  return v + 1;
}
Status tried_status() {
  VYX_TRY_STATUS(busy());
  return ok();
}
Result<int> tried_string_typed() {
  VYX_TRY(int v, string_typed());
  return v;
}
std::expected<int, std::string> into_string_typed() {
  VYX_TRY(int v, busy());
  return v;
}

TEST(ErrorModel, CodeTravelsWithTheText) {
  EXPECT_EQ(tried(busy).error().code, ErrorCode::busy);
  EXPECT_EQ(tried_status().error().code, ErrorCode::busy);
  EXPECT_EQ(tried(busy).error(), "Database is busy.");

  auto wrapped = wrap_error(busy(), "Error while getting query files: {}");
  EXPECT_EQ(wrapped.error(), "Error while getting query files: Database is busy.");
  EXPECT_EQ(wrapped.error().code, ErrorCode::busy);

  auto composed = failf("Failed to copy file: {} ({} left)", busy().error(), 3);
  EXPECT_EQ(composed.error(), "Failed to copy file: Database is busy. (3 left)");
  EXPECT_EQ(composed.error().code, ErrorCode::busy);
  EXPECT_EQ(failf(ErrorCode::cancelled, "{} cancelled", "Import").error().code, ErrorCode::cancelled);
  EXPECT_EQ(failf("no cause {}", 1).error().code, ErrorCode::other);
}

TEST(ErrorModel, StringFormsKeepWorkingWithCodeOther) {
  EXPECT_EQ(tried(plain_text).error(), "plain text");
  EXPECT_EQ(tried(plain_text).error().code, ErrorCode::other);
  EXPECT_EQ(tried_string_typed().error(), "typed as a string");
  EXPECT_EQ(into_string_typed().error(), "Database is busy.");
  // An error reads as its text wherever a string is wanted.
  const Error e = busy().error();
  const std::string copy = e;
  EXPECT_EQ(copy, "Database is busy.");
  EXPECT_EQ(fmt::format("[{}]", e), "[Database is busy.]");
  EXPECT_EQ(compose("Failed: {}", e), "Failed: Database is busy.");
  EXPECT_EQ(std::string("x: ") + e, "x: Database is busy.");
  // Equality is the text's; the code is read on purpose.
  EXPECT_EQ(Error(ErrorCode::exists, "same"), Error("same"));
}

TEST(ErrorModel, SystemErrorsMapOntoCodes) {
  const std::pair<int, ErrorCode> table[] = {
      {EEXIST, ErrorCode::exists},        {ENOENT, ErrorCode::not_found},  {ENOTDIR, ErrorCode::not_found},
      {EXDEV, ErrorCode::cross_device},   {ENOSPC, ErrorCode::no_space},   {EDQUOT, ErrorCode::no_space},
      {EACCES, ErrorCode::permission},    {EPERM, ErrorCode::permission},  {EROFS, ErrorCode::permission},
      {ECANCELED, ErrorCode::cancelled},  {EBUSY, ErrorCode::busy},        {EIO, ErrorCode::other},
  };
  for (auto [e, code] : table) EXPECT_EQ(error_code_of_errno(e), code) << e << " " << error_code_name(code);
}

}  // namespace
}  // namespace vyx
