#include "import_fixture.hpp"

namespace vyx::testing_imports {

fs::path import_live_fixture(const std::string& kind, const std::string& id) {
  const fs::path dir = fs::path(VYX_IMPORT_FIXTURE_CACHE) / "live_photos";
  fs::create_directories(dir);
  const fs::path out = dir / (id + "." + kind);
  if (fs::exists(out)) return out;
  const fs::path tmp = dir / fmt::format("{}.{}.{}", id, ::getpid(), kind);
  const std::string cmd =
      kind == "mov"
          ? fmt::format("ffmpeg -loglevel error -y -f lavfi -i color=c=black:s=16x16:d=0.1 -c:v mpeg4 "
                        "-movflags use_metadata_tags -metadata com.apple.quicktime.content.identifier={} '{}'",
                        id, tmp.string())
          : fmt::format("convert -size 16x16 xc:gray '{0}' && exiftool -q -overwrite_original "
                        "'-Comment=ContentIdentifier {1}' '{0}'",
                        tmp.string(), id);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::rename(tmp, out);
  return out;
}

}  // namespace vyx::testing_imports
