// Fixture files that a side program (ImageMagick, exiftool, ffmpeg) takes seconds to make, made
// once and shared by the test processes of a build: CTest starts a process for every test, and
// each would otherwise make the same files again.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace vyx::testkit {

// The folder of fixture `name` made from `recipe` (everything the files are made from: a
// script's text, the bytes it is given), made by `make` the first time any process asks for it:
// `make` fills the empty folder it is handed and says whether it succeeded. Processes asking at
// the same time wait for the one making it; a half-made folder is never seen. Returns an empty
// path when `make` fails (a side program missing).
//
// The cache is the folder named by $VYX_TEST_FIXTURE_CACHE (CTest sets it to the build folder's
// "fixtures"); without it every process makes its own copy in a temporary folder. The files are
// shared: a test that changes one works on a copy of it.
std::filesystem::path cached_fixture(const std::string& name, const std::string& recipe,
                                     const std::function<bool(const std::filesystem::path& dir)>& make);

}  // namespace vyx::testkit
