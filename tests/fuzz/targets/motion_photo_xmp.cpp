// The Motion Photo XMP scan and its attribute reader over mutated packets: an offset found is
// never beyond the file size it was measured from.
#include <string>
#include <vector>

#include "harness.hpp"
#include "t_motion_photo/motion_photo.hpp"

VYX_FUZZ_TARGET(motion_photo_xmp) {
  t.seeds = [] {
    // The third seed needs explicit lengths because it contains zero bytes. Its last literal is
    // split after \x18 because the f of ftyp is a hex digit and would otherwise become part of the
    // escape.
    return std::vector<std::string>{
        R"(<x:xmpmeta><rdf:Description GCamera:MotionPhoto="1"><Container:Item Item:Mime="video/mp4" Item:Semantic="MotionPhoto" Item:Length="500000"/></rdf:Description></x:xmpmeta>)",
        R"(<rdf:Description GCamera:MicroVideo="1" GCamera:MicroVideoOffset = '30000'/>)",
        std::string("\xFF\xD8\xFF\xD9", 4) + "MotionPhoto_Data" + std::string("\0\0\0\x18" "ftypisom", 12)};
  };
  t.dictionary = {"MotionPhoto", "Item:Length", "ItemLength", "MicroVideoOffset", "=\"", "='", "<", ">", "ftyp", "isom",
                  "MotionPhoto_Data", "\xFF\xD9"};
  t.run = [](std::string_view input) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    // The seeds claim 500,000 and 30,000 bytes, more than their own length but less than
    // 2,000,000, so the larger size lets such claims pass as plausible. With size 0 the only
    // offset allowed is 0.
    for (std::uint64_t size : {std::uint64_t(input.size()), std::uint64_t(2000000), std::uint64_t(0)}) {
      auto o = vyx::motion::scan_motion_photo_xmp(in, size);
      vyx::fuzz::check(!o || *o <= size, "offset beyond the file");
    }
    // Positions run up to the last byte, where too little is left for a whole box header. The cap
    // of 4096 bounds the work on long inputs.
    for (std::size_t p = 0; p < in.size() && p < 4096; ++p) (void)vyx::motion::has_ftyp_at(in, p);
    (void)vyx::motion::find_xml_attr(input, "Item:Length");
  };
}
