// The embedded-thumbnail and orientation readers over mutated files: each input is written to
// one file (memory-backed under /dev/shm when there is one) and read back through the paths.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "exif_seeds.hpp"

VYX_FUZZ_TARGET(exif_thumbnail) {
  t.seeds = vyx::fuzz::exif_seeds;
  t.dictionary = vyx::fuzz::exif_dictionary();
  // A file written and read back twice for each input: about 5 ms under the sanitizers.
  t.inputs = 1000;
  t.run = [](std::string_view input) {
    static const std::filesystem::path path =
        (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                    : std::filesystem::temp_directory_path()) /
        fmt::format("vyx-exif-fuzz-{}", ::getpid());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    for (std::optional<std::uint32_t> target : {std::optional<std::uint32_t>(512), std::optional<std::uint32_t>()}) {
      auto thumb = vyx::exif::read_exif_thumbnail(path, target);
      if (thumb && *thumb) {
        const auto& th = **thumb;
        vyx::fuzz::check(th.width > 0 && th.height > 0 && std::uint64_t(th.width) * th.height <= 100000000,
                         "thumbnail size outside the limits");
        vyx::fuzz::check(th.orientation >= 1 && th.orientation <= 8, "thumbnail orientation outside 1..8");
        vyx::fuzz::check(th.bytes.size() <= input.size(), "thumbnail larger than the file");
      }
    }
    (void)vyx::exif::read_exif_orientation(path);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  };
}
