// A separate process for the crash test: indexes the album given on the command line in the
// library of the current home through the real command layer, a few milliseconds per file, and
// waits to be killed.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "t_cmds/indexing/file_readers.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_utils/xmp_import_switch.hpp"

int main(int argc, char** argv) {
  using namespace vyx;
  if (argc != 2) return 2;
  indexing::install_metadata_refresh();
  utils::set_xmp_import_enabled(false);
  indexing::FileReaders readers;
  readers.read_image_dimensions = [](const std::string&) -> Result<indexing::Dimensions> {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return indexing::Dimensions{640, 480};
  };
  indexing::set_file_readers(readers);
  cmds::TestTransport transport;
  auto started = transport.call("index_album", {{"albumId", std::atoll(argv[1])}, {"thumbnailSize", 512},
                                                {"rawDisplayOptions", {{"mode", "embedded"}}}, {"skipFilePath", nullptr},
                                                {"groupRawJpegPairs", false}});
  if (!started.ok) return 3;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
