// Seeds and markup pieces shared by the XMP targets: packets shaped like the ones exiftool,
// darktable, digiKam, Lightroom and ACDSee write.
#pragma once
#include <string>
#include <vector>

#include "harness.hpp"

namespace vyx::fuzz {

// Inline because more than one target includes this header; plain definitions would clash if those
// were linked together.
inline std::vector<std::string> xmp_seed_packets() {
  const std::string rdf = "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'";
  // The packets vary in structure: properties split over two Description elements, properties as
  // attributes, nested lists, and escaped XML inside a text. The last two have no xmpmeta wrapper;
  // one of them is not RDF at all.
  return {
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF " +
          rdf +
          ">\n <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n  <dc:subject>\n   "
          "<rdf:Bag>\n    <rdf:li>Travel</rdf:li>\n   </rdf:Bag>\n  </dc:subject>\n  <dc:title><rdf:Alt><rdf:li "
          "xml:lang='x-default'>T &amp; t</rdf:li><rdf:li xml:lang='de'>D</rdf:li></rdf:Alt></dc:title>\n "
          "</rdf:Description>\n <rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n  "
          "<exif:GPSLatitude>48,51.5N</exif:GPSLatitude>\n </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket "
          "end='w'?>",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf +
          "><rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
          "xmlns:darktable=\"http://darktable.sf.net/\" xmp:Rating=\"-1\" darktable:rejected=\"1\"><darktable:history>"
          "<rdf:Seq><rdf:li darktable:operation=\"exposure\" darktable:params=\"0000\"/></rdf:Seq></darktable:history>"
          "</rdf:Description></rdf:RDF></x:xmpmeta>",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf +
          "><rdf:Description rdf:about=\"\" xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\" "
          "digiKam:PickLabel=\"3\"><digiKam:TagsList><rdf:Seq><rdf:li>Places/Europe</rdf:li></rdf:Seq>"
          "</digiKam:TagsList></rdf:Description></rdf:RDF></x:xmpmeta>",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf +
          "><rdf:Description rdf:about=\"\" xmlns:acdsee=\"http://ns.acdsee.com/iptc/1.0/\" "
          "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"><acdsee:categories>&lt;Categories&gt;&lt;Category "
          "Assigned=\"1\"&gt;A&lt;/Category&gt;&lt;/Categories&gt;</acdsee:categories><lr:hierarchicalSubject>"
          "<rdf:Bag><rdf:li>A|B</rdf:li></rdf:Bag></lr:hierarchicalSubject></rdf:Description></rdf:RDF></x:xmpmeta>",
      "<Categories><Category Assigned=\"0\">Places<Category Assigned=\"1\">Paris</Category></Category></Categories>",
      "<rdf:Description " + rdf + " xmlns:dc='d' dc:a='1'><![CDATA[x]]><!-- c --></rdf:Description>",
  };
}

inline std::vector<std::string> xml_dictionary() {
  // Valid pieces sit beside forbidden ones: &#0; and &#x110000; lie outside XML's character range,
  // 0xFF cannot occur in UTF-8, and 0xC3 is a lead byte without its continuation.
  return {"<",        ">",         "/>",        "</",         "<a>",       "</a>",        "<rdf:li>",
          "</rdf:li>", "&amp;",    "&lt;",      "&#x41;",     "&#0;",      "&#x110000;",  "&bogus;",
          "&",        "<![CDATA[", "]]>",       "<!--",       "-->",       "<?xml ",      "?>",
          "<!DOCTYPE a>", "xmlns=\"\"", " xmlns:p='urn:p'", " p:a='1'", " a=\"1\"", "'", "\"",
          "<rdf:Bag>", "</rdf:Bag>", "<rdf:Alt>", "xml:lang=\"x-default\"", "rdf:about=\"uuid:1\"", "\xEF\xBB\xBF",
          "\xFF",     "\xC3",      "\0"};
}

// Format-aware pieces: deep nesting, long names, entity-like text, cut tags.
inline void xml_mutation(std::string& s, Rng& r) {
  // The + 1 allows insertion at the very end and keeps the bound above zero for an empty input.
  std::size_t at = r.below(s.size() + 1);
  switch (r.below(5)) {
    case 0: {
      // 60 to 69 levels, added to the depth of the place where they land.
      std::size_t depth = 60 + r.below(10);
      std::string open, close;
      for (std::size_t i = 0; i < depth; ++i) {
        open += "<e>";
        close += "</e>";
      }
      // Opening and closing tags balance, so inserted between elements the piece stays well-formed
      // and tests depth alone.
      s.insert(at, open + close);
      break;
    }
    case 1:
      // An empty element whose name is 1 to 5000 characters long.
      s.insert(at, "<" + std::string(1 + r.below(5000), 'n') + "/>");
      break;
    case 2:
      // Zero to 13 hash signs, so from "&x;" to malformed character references.
      s.insert(at, "&" + std::string(r.below(14), '#') + "x;");
      break;
    case 3: {
      // Searches forward from the chosen place; if no tag starts there, the input stays unchanged.
      std::size_t lt = s.find('<', at);
      // Keeps the bracket and up to 7 bytes after it. Near the end resize can lengthen the string
      // instead: "ab<cd" with 7 goes from 5 to 10 bytes, padded with zero bytes.
      if (lt != std::string::npos) s.resize(lt + 1 + r.below(8));
      break;
    }
    // Takes the remaining value, 4: up to 2000 empty siblings, which raise the node count without
    // adding depth to each other.
    default: {
      std::string many;
      std::size_t n = 1 + r.below(2000);
      for (std::size_t i = 0; i < n; ++i) many += "<li/>";
      s.insert(at, many);
      break;
    }
  }
}

}  // namespace vyx::fuzz
