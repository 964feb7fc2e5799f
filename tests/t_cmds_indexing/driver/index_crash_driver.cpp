// A separate process for the crash test: indexes the album given on the command line in the
// library of the current home through the real command layer, a few milliseconds per file, and
// waits to be killed.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_utils/xmp_import_switch.hpp"

int main(int argc, char** argv) {
  using namespace vyx;
  if (argc != 2) return 2;
  utils::set_xmp_import_enabled(false);
  auto indexing = std::make_shared<indexing::IndexingServices>();
  indexing->readers.read_image_dimensions = [](const std::string&) -> Result<indexing::Dimensions> {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return indexing::Dimensions{640, 480};
  };
  cmds::TestTransport transport;
  cmds::Services services = cmds::Services::process();
  services.indexing = indexing;
  transport.states().manage(std::make_shared<cmds::Services>(std::move(services)));
  auto started = transport.call("index_album", {{"albumId", std::atoll(argv[1])}, {"thumbnailSize", 512},
                                                {"rawDisplayOptions", {{"mode", "embedded"}}}, {"skipFilePath", nullptr},
                                                {"groupRawJpegPairs", false}});
  if (!started.ok) return 3;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
