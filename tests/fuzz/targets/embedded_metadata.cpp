// The metadata reader, the packet finder and the view over mutated media files: every input
// ends in a failure text or a view, without a crash or a hang.
#include <cstdlib>
#include <filesystem>

#include "fixture_cache.hpp"
#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "metadata/packets/packets.hpp"
#include "testkit.hpp"
#include "xmp_seeds.hpp"

namespace {

std::string be(std::uint32_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Small containers built in code, so the target has seeds without the fixture tools.
std::vector<std::string> built_seeds() {
  std::string packet = vyx::fuzz::xmp_seed_packets()[0];
  std::string sig("http://ns.adobe.com/xap/1.0/\0", 29);
  std::string jpeg = "\xFF\xD8\xFF\xE1" + be(static_cast<std::uint32_t>(sig.size() + packet.size() + 2), 2) + sig +
                     packet + "\xFF\xDA" + be(2, 2) + "\xFF\xD9";
  std::string itxt = std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet;
  std::string png = "\x89PNG\r\n\x1A\n" + be(static_cast<std::uint32_t>(itxt.size()), 4) + "iTXt" + itxt + "CRC!" +
                    be(0, 4) + "IEND" + "CRC!";
  std::string mp4 = be(12, 4) + "ftypheic" + be(static_cast<std::uint32_t>(packet.size() + 24), 4) + "moov" +
                    be(static_cast<std::uint32_t>(packet.size() + 16), 4) + "udta" +
                    be(static_cast<std::uint32_t>(packet.size() + 8), 4) + "XMP_" + packet;
  return {jpeg, png, mp4};
}

// Made once per build folder: the seed run and the mutation run are processes of their own, and
// the side programs take seconds.
std::vector<std::string> fixture_seeds() {
  std::vector<std::string> out;
  const std::string script = vyx::testkit::source_path("tests/fixtures/metadata/make_embedded.sh").string();
  const std::string icc(132, '\0');
  auto make = [&](const std::filesystem::path& d) {
    vyx::testkit::write_file(d / "p.icc", icc);
    const std::string cmd = script + " '" + d.string() + "' '" + (d / "p.icc").string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  };
  auto dir = vyx::testkit::cached_fixture("fuzz_embedded_seeds", vyx::testkit::read_file(script) + icc, make);
  if (!dir.empty())
    for (const char* name : {"a.jpg", "a.png", "a.tif", "a.webp"}) out.push_back(vyx::testkit::read_file(dir / name));
  return out;
}

}  // namespace

VYX_FUZZ_TARGET(embedded_metadata) {
  t.seeds = [] {
    auto s = built_seeds();
    for (auto& f : fixture_seeds()) s.push_back(std::move(f));
    return s;
  };
  t.dictionary = {"\xFF\xD8", "\xFF\xE1", "\xFF\xDA", "\xFF\xD9", "II*\0", "MM\0*", "RIFF", "WEBP", "XMP ", "ftyp",
                  "moov", "udta", "XMP_", "uuid", "iTXt", "IEND", "8BPS", "Exif\0\0",
                  std::string("http://ns.adobe.com/xmp/extension/\0", 35), std::string("http://ns.adobe.com/xap/1.0/\0", 29)};
  t.max_size = 256 * 1024;
  // Whole media files through three readers: about 5 ms an input under the sanitizers.
  t.inputs = 1000;
  t.run = [](std::string_view input) {
    auto tags = vyx::metadata::read_metadata_tags(input, vyx::metadata::ReaderOptions{});
    vyx::metadata::TagRecords none;
    auto view = vyx::metadata::file_metadata_view(input, tags ? *tags : none);
    if (view.rating) vyx::fuzz::check(*view.rating >= 0 && *view.rating <= 5, "rating out of range");
    if (view.bit_depth) vyx::fuzz::check(*view.bit_depth >= 1 && *view.bit_depth <= 64, "bit depth out of range");
    auto packets = vyx::packets::find_embedded_xmp(input, tags ? &*tags : nullptr);
    vyx::fuzz::check(packets.size() <= vyx::packets::kMaxPackets, "too many packets");
  };
}
