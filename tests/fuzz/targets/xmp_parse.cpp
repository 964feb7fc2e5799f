// parse_xmp and the field readers over mutated packets: every input ends in a refusal or in a
// tree within the limits.
#include "metadata/xmp/fields.hpp"
#include "xmp_seeds.hpp"

namespace {

// Adds to nodes across the whole recursion, counting attributes as nodes: an element with two
// attributes and one bare child adds 3 + 1 = 4.
void check_tree(const vyx::xmp::XmpNode& n, std::size_t depth, std::size_t& nodes) {
  vyx::fuzz::check(depth <= vyx::xmp::kMaxXmpDepth, "tree deeper than the depth limit");
  nodes += 1 + n.attributes.size();
  for (const auto& c : n.children) check_tree(c, depth + 1, nodes);
}

}  // namespace

VYX_FUZZ_TARGET(xmp_parse) {
  t.seeds = vyx::fuzz::xmp_seed_packets;
  t.dictionary = vyx::fuzz::xml_dictionary();
  t.custom = vyx::fuzz::xml_mutation;
  t.run = [](std::string_view input) {
    auto doc = vyx::xmp::parse_xmp(input);
    if (!doc) {
      vyx::fuzz::check(!doc.error().empty(), "refusal without a text");
      return;
    }
    // Also guards the children[0] access below.
    vyx::fuzz::check(doc->children.size() == 1, "a document without exactly one root");
    std::size_t nodes = 0;
    // The root element counts as depth 1; the document node that holds it is not counted.
    check_tree(doc->children[0], 1, nodes);
    vyx::fuzz::check(nodes <= vyx::xmp::kMaxXmpNodes, "more nodes than the node limit");
    auto fields = vyx::xmp::read_xmp_properties(vyx::xmp::rdf_properties(*doc));
    // Latitude is judged only when a position was found.
    if (fields.position != vyx::xmp::PositionState::none)
      vyx::fuzz::check(fields.latitude >= -90 && fields.latitude <= 90, "latitude out of range");
    // The rating is optional. One seed carries xmp:Rating="-1", which must not come through as a
    // negative value.
    if (fields.flags.rating) vyx::fuzz::check(*fields.flags.rating >= 0 && *fields.flags.rating <= 5, "rating out of range");
  };
}
