// The raw ASCII-entry scan over mutated EXIF blocks and containers: a text found is never
// empty and holds printable ASCII and whitespace only.
#include "exif_seeds.hpp"
#include "t_image/exif/exif_gps.hpp"

VYX_FUZZ_TARGET(exif_text_scan) {
  t.seeds = vyx::fuzz::exif_seeds;
  t.dictionary = vyx::fuzz::exif_dictionary();
  t.run = [](std::string_view input) {
    auto in = vyx::fuzz::as_bytes(input);
    auto header = vyx::exif::find_tiff_header(in);
    for (std::uint16_t tag : {271, 272, 305, 306, 36867, 42036}) {
      auto text = vyx::exif::scan_exif_ascii_tag(in, header, tag);
      if (!text) continue;
      vyx::fuzz::check(!text->empty(), "an empty text");
      for (unsigned char c : *text) vyx::fuzz::check((c >= 32 && c <= 126) || (c >= 9 && c <= 13), "a non-printable byte");
    }
    if (auto p = vyx::exif::parse_exif_from_bytes(in)) (void)vyx::exif::read_exif_gps(&*p);
  };
}
