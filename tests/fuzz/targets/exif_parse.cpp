// The EXIF reader over mutated blocks and containers: the lenient TIFF parser, the container
// and bytes search, the orientation scan, the ISO BMFF Exif item and the embedded-image header
// reader; whatever the reader returns goes through the encoder, whose output must parse again.
#include "exif_seeds.hpp"
#include "t_image/exif/bmff_exif.hpp"
#include "t_image/exif/embedded_image_size.hpp"

namespace {

void encode_back(const vyx::exif::ExifData& d) {
  vyx::exif::ExifEncoder enc;
  for (const auto& f : d.fields)
    if (f.image == 0) enc.add(f);
  if (auto block = enc.write(d.order)) vyx::fuzz::check(bool(vyx::exif::parse_tiff(*block)), "encoder output does not parse");
}

}  // namespace

VYX_FUZZ_TARGET(exif_parse) {
  t.seeds = vyx::fuzz::exif_seeds;
  t.dictionary = vyx::fuzz::exif_dictionary();
  t.run = [](std::string_view input) {
    auto in = vyx::fuzz::as_bytes(input);
    if (auto d = vyx::exif::parse_exif_lenient(in)) encode_back(*d);
    if (auto d = vyx::exif::parse_exif_from_bytes(in)) encode_back(*d);
    if (auto o = vyx::exif::scan_orientation_tag(in)) vyx::fuzz::check(*o >= 1 && *o <= 8, "scan outside 1..8");
    if (auto item = vyx::exif::bmff_exif(in))
      vyx::fuzz::check(item->data() >= in.data() && item->data() + item->size() <= in.data() + in.size(),
                       "Exif item outside the input");
    vyx::exif::MemorySource src(in);
    (void)vyx::exif::embedded_image_size(src);
  };
}
