// Sidecars shaped like the ones other programs write (exiftool, darktable, digiKam, Lightroom)
// and the check every edited sidecar must pass: the output is the input with exactly the
// returned edits applied, and each edit is one the editor may make.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "metadata/xmp/sidecar_editor.hpp"

namespace vyx::xmp::test {


// Supplies complete sidecar texts, and a check that replays the edits of a MergeOutput on its
// input. field_sidecars() gathers the texts for tests that loop over them;
// expect_only_allowed_edits() copies the untouched stretches, puts in each replacement and sorts
// the edits by the element names that first_name() finds before and after. Edits must come in
// ascending order, without overlap, as byte offsets into the very input that was merged. The name
// is only a view, so it has to point at text that outlives the fixture, such as a literal.
struct SidecarFixture {
  std::string_view name;
  std::string text;
};

// Properties are elements in single-quoted markup, spread over two Descriptions, so tags and
// rating have to be found in different places. The x-default title comes second, after the German
// one, which must stay. The packet lines around the root must survive too.
inline std::string exiftool_sidecar() {
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         "\n"
         " <rdf:Description rdf:about=''\n"
         "  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
         "  <dc:subject>\n"
         "   <rdf:Bag>\n"
         "    <rdf:li>Old</rdf:li>\n"
         "   </rdf:Bag>\n"
         "  </dc:subject>\n"
         "  <dc:title>\n"
         "   <rdf:Alt>\n"
         "    <rdf:li xml:lang='de'>Alter Titel</rdf:li>\n"
         "    <rdf:li xml:lang='x-default'>Old title</rdf:li>\n"
         "   </rdf:Alt>\n"
         "  </dc:title>\n"
         " </rdf:Description>\n"
         "\n"
         " <rdf:Description rdf:about=''\n"
         "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
         "  <xmp:Rating>2</xmp:Rating>\n"
         "  <xmp:Label>Red</xmp:Label>\n"
         " </rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end='w'?>";
}

// Rating is an attribute here while darktable:rejected is an element, so both forms occur in one
// Description. The history is a list of rdf:li items that are not the editor's: they carry no
// x-default, so the check would refuse the removal of one.
inline std::string darktable_sidecar() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
         "    xmlns:darktable=\"http://darktable.sf.net/\"\n"
         "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
         "   exif:DateTimeOriginal=\"2023:05:01 10:00:00\"\n"
         "   xmp:Rating=\"1\"\n"
         "   xmpMM:DerivedFrom=\"IMG_1.CR2\"\n"
         "   darktable:import_timestamp=\"63818000000000000\"\n"
         "   darktable:xmp_version=\"5\"\n"
         "   darktable:history_end=\"2\">\n"
         "   <darktable:rejected>1</darktable:rejected>\n"
         "   <darktable:history>\n"
         "    <rdf:Seq>\n"
         "     <rdf:li\n"
         "      darktable:num=\"0\"\n"
         "      darktable:operation=\"exposure\"\n"
         "      darktable:enabled=\"1\"\n"
         "      darktable:params=\"00000000cdcccc3d\"/>\n"
         "     <rdf:li\n"
         "      darktable:num=\"1\"\n"
         "      darktable:operation=\"colorin\"\n"
         "      darktable:enabled=\"1\"\n"
         "      darktable:params=\"gz48eJxjYBgFo2AU0AsAAAQQAAE=\"/>\n"
         "    </rdf:Seq>\n"
         "   </darktable:history>\n"
         "   <dc:subject>\n"
         "    <rdf:Bag>\n"
         "     <rdf:li>darktable|format|cr2</rdf:li>\n"
         "    </rdf:Bag>\n"
         "   </dc:subject>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n";
}

// One tag is stored in four ways: Places/Paris, Places|Paris, a flat Paris, and escaped XML inside
// acdsee:categories. digiKam:PickLabel may be removed, but its neighbour digiKam:ColorLabel is not
// in the owned list and has to stay.
inline std::string digikam_sidecar() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
         "    xmlns:acdsee=\"http://ns.acdsee.com/iptc/1.0/\"\n"
         "   digiKam:PickLabel=\"2\"\n"
         "   digiKam:ColorLabel=\"3\"\n"
         "   xmp:Rating=\"4\">\n"
         "   <digiKam:TagsList>\n"
         "    <rdf:Seq>\n"
         "     <rdf:li>Places/Paris</rdf:li>\n"
         "    </rdf:Seq>\n"
         "   </digiKam:TagsList>\n"
         "   <lr:hierarchicalSubject>\n"
         "    <rdf:Bag>\n"
         "     <rdf:li>Places|Paris</rdf:li>\n"
         "    </rdf:Bag>\n"
         "   </lr:hierarchicalSubject>\n"
         "   <acdsee:categories>&lt;Categories&gt;&lt;Category Assigned=\"1\"&gt;Places&lt;/Category&gt;"
         "&lt;/Categories&gt;</acdsee:categories>\n"
         "   <dc:subject>\n"
         "    <rdf:Bag>\n"
         "     <rdf:li>Paris</rdf:li>\n"
         "    </rdf:Bag>\n"
         "   </dc:subject>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n";
}

// Rating, label and headline are attributes in the middle of camera settings, so taking one out
// means rebuilding the start tag with the crs values kept. The x-default title comes first here
// and a French one follows it.
inline std::string lightroom_sidecar() {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000 1.000000, 0000/00/00-00:00:00        \">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
         "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
         "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
         "   xmp:Rating=\"2\"\n"
         "   xmp:Label=\"Reject\"\n"
         "   xmp:CreatorTool=\"Adobe Photoshop Lightroom Classic 12.0 (Windows)\"\n"
         "   tiff:Orientation=\"1\"\n"
         "   crs:Version=\"15.0\"\n"
         "   crs:WhiteBalance=\"As Shot\"\n"
         "   crs:Exposure2012=\"+0.35\"\n"
         "   crs:HasSettings=\"True\"\n"
         "   photoshop:Headline=\"Old headline\">\n"
         "   <dc:title>\n"
         "    <rdf:Alt>\n"
         "     <rdf:li xml:lang=\"x-default\">Sunset</rdf:li>\n"
         "     <rdf:li xml:lang=\"fr\">Coucher de soleil</rdf:li>\n"
         "    </rdf:Alt>\n"
         "   </dc:title>\n"
         "   <crs:ToneCurvePV2012>\n"
         "    <rdf:Seq>\n"
         "     <rdf:li>0, 0</rdf:li>\n"
         "     <rdf:li>255, 255</rdf:li>\n"
         "    </rdf:Seq>\n"
         "   </crs:ToneCurvePV2012>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n";
}

// The texts are built anew on each call, so a test may change its copy without touching another
// test's.
inline std::vector<SidecarFixture> field_sidecars() {
  return {{"exiftool", exiftool_sidecar()},
          {"darktable", darktable_sidecar()},
          {"digikam", digikam_sidecar()},
          {"lightroom", lightroom_sidecar()}};
}

// The first element name of a text ("<dc:title ..." -> "dc:title").
inline std::string_view first_name(std::string_view text) {
  if (!text.starts_with('<')) return {};
  // The search starts behind the '<'. For "<dc:title x" the blank is at 9, so 8 characters from
  // position 1 are taken. A closing tag gives an empty name because its '/' is at 1, and an empty
  // name matches neither list below. Without a delimiter the rest of the text is the name.
  std::size_t end = text.find_first_of(" \t\r\n/>", 1);
  return text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Names whose elements may be removed outright. The comparison is on the prefix as written and not
// on the namespace, so it holds only for sidecars that use these usual prefixes.
inline bool is_owned_name(std::string_view name) {
  for (std::string_view n : {"vyx:Favorite", "xmp:Rating", "xmpDM:pick", "xmpDM:good", "darktable:rejected",
                             "digiKam:PickLabel", "xmp:Label", "dc:subject", "lr:hierarchicalSubject",
                             "digiKam:TagsList", "acdsee:categories"})
    if (n == name) return true;
  return false;
}

// These may be changed in place but not removed: the branch for empty replacement text does not
// accept them.
inline bool is_text_name(std::string_view name) {
  for (std::string_view n : {"dc:description", "dc:title", "photoshop:Headline", "dc:creator", "dc:rights"})
    if (n == name) return true;
  return false;
}

// Applies the edits to the input and checks the kind of each.
inline void expect_only_allowed_edits(std::string_view input, const MergeOutput& out) {
  std::string rebuilt;
  std::size_t at = 0;
  int descriptions = 0;
  for (const XmpEdit& e : out.edits) {
    // Together the three checks demand start <= end, a range inside the input, and no step back
    // behind the previous edit. Edits that touch are fine. A failed ASSERT leaves only this
    // function, so the calling test goes on.
    ASSERT_LE(at, e.start);
    ASSERT_LE(e.start, e.end);
    ASSERT_LE(e.end, input.size());
    // For the input "abcdef" and an edit from 2 to 4 with the text "X", this copies "ab", adds "X"
    // and moves on to 4; the tail "ef" then gives "abXef".
    rebuilt.append(input.substr(at, e.start - at));
    rebuilt += e.text;
    at = e.end;
    const std::string_view old = input.substr(e.start, e.end - e.start);
    const std::string_view old_name = first_name(old), new_name = first_name(e.text);
    // Equal offsets mean an insertion. Its text must begin with '<' directly, since a leading
    // newline would give an empty name and fail the check below.
    if (e.start == e.end && new_name == "rdf:Description") {
      ++descriptions;  // the new Description
    } else if (e.start == e.end) {
      // The only other insertion allowed is an x-default list item, and it has to bring its own
      // rdf declaration.
      EXPECT_TRUE(e.text.starts_with("<rdf:li xmlns:rdf=") && e.text.find("xml:lang=\"x-default\"") != std::string::npos)
          << e.text;
    } else if (e.text.empty()) {
      // An owned property, an x-default item, or an emptied self-closing Description.
      EXPECT_TRUE(is_owned_name(old_name) || (old_name == "rdf:li" && old.find("x-default") != std::string_view::npos) ||
                  (old_name == "rdf:Description" && old.ends_with("/>")))
          << old;
    } else if (old_name == "rdf:Description") {
      EXPECT_EQ(new_name, "rdf:Description") << e.text;  // a start tag rebuilt
      // No second '<' may follow the first, so the replaced range is a single start tag and cannot
      // take child elements with it.
      EXPECT_TRUE(old.ends_with(">") && old.find('<', 1) == std::string_view::npos) << old;
    } else if (old_name == "rdf:RDF") {
      // A self-closing rdf:RDF has no inside to insert into, so it is replaced as a whole and
      // counts as the one new Description.
      ++descriptions;  // a self-closing rdf:RDF opened around the new Description
    } else {
      // Whatever is left is a replacement, and only a text property or its rdf:Alt may be
      // rewritten. A rating or tag list changed in place fails here: those are removed instead.
      EXPECT_TRUE(is_text_name(old_name) || old_name == "rdf:Alt") << old;  // a text property edited in place
    }
  }
  // Copies what follows the last edit, or the entire input if there were no edits.
  rebuilt.append(input.substr(at));
  EXPECT_EQ(rebuilt, out.text);
  // An edit list without a new Description fails as well as one with two, so an empty list does
  // not pass either.
  EXPECT_EQ(descriptions, 1);
}

}  // namespace vyx::xmp::test
