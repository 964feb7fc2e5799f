// The sidecar editor over mutated sidecars: every input ends in a refusal with a text, or in
// a packet that parses and equals the input with exactly the returned edits applied.
#include "metadata/xmp/sidecar_editor.hpp"
#include "metadata/xmp/xmp_node.hpp"
#include "xmp_seeds.hpp"

VYX_FUZZ_TARGET(xmp_merge) {
  t.seeds = [] {
    auto seeds = vyx::fuzz::xmp_seed_packets();
    seeds.push_back(vyx::xmp::empty_xmp_packet());
    seeds.push_back("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>");
    // Has xmp:Label both as an attribute and as an element, and already holds a rating and a
    // title, so the merge meets existing values as well as missing ones.
    seeds.push_back(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'"
        " xmp:Rating='2' xmp:Label='Reject' dc:description='d'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>t</rdf:li>"
        "</rdf:Alt></dc:title><xmp:Label>Red</xmp:Label></rdf:Description></rdf:RDF></x:xmpmeta>");
    return seeds;
  };
  t.dictionary = vyx::fuzz::xml_dictionary();
  t.custom = vyx::fuzz::xml_mutation;
  t.run = [](std::string_view input) {
    vyx::xmp::MergeInputs in;
    in.packet = input;
    in.rating = 3;
    in.culling = 2;
    // The ampersand must be escaped in the packet, or the final parse would fail.
    in.subjects = {"a&b"};
    in.paths = {"A|B/C"};
    in.comments = "c";
    in.titles = {{{"http://purl.org/dc/elements/1.1/", "dc", "title"}, "T"}};
    auto out = vyx::xmp::merge_xmp_sidecar(in);
    if (!out) {
      vyx::fuzz::check(!out.error().empty(), "refusal without a text");
      return;
    }
    // Replays the edits on the input. With input "abcdef" and one edit from 2 to 4 with text "X",
    // this gives "ab", then "X", then the tail "ef".
    std::string rebuilt;
    std::size_t at = 0;
    for (const auto& e : out->edits) {
      // Offsets refer to the original input and must ascend without overlap. This comes before the
      // subtraction and substr below, which would wrap or throw on bad offsets. start == end is a
      // pure insertion.
      vyx::fuzz::check(at <= e.start && e.start <= e.end && e.end <= input.size(), "edits out of order or bounds");
      rebuilt.append(input.substr(at, e.start - at));
      rebuilt += e.text;
      at = e.end;
    }
    // Copies what follows the last edit; with no edits this is the whole input.
    rebuilt.append(input.substr(at));
    vyx::fuzz::check(rebuilt == out->text, "result is not the input with its edits");
    vyx::fuzz::check(vyx::xmp::parse_xmp(out->text).has_value(), "result does not parse");
  };
}
