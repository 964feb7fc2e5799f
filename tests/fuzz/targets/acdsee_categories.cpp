// ACDSee's categories XML: every input ends in a refusal or in paths without empty levels.
#include "metadata/keywords/keywords.hpp"
#include "xmp_seeds.hpp"

// Parses mutated categories XML and, for each path the parser accepts, writes it out and parses
// the result, so reader and writer are tested together.
VYX_FUZZ_TARGET(acdsee_categories) {
  t.seeds = vyx::fuzz::xmp_seed_packets;
  t.dictionary = vyx::fuzz::xml_dictionary();
  t.dictionary.insert(t.dictionary.end(), {"<Category Assigned=\"1\">", "</Category>", "<Categories>", "</Categories>", "|"});
  t.custom = vyx::fuzz::xml_mutation;
  t.run = [](std::string_view input) {
    auto paths = vyx::keywords::parse_acdsee_categories(input);
    if (!paths) return;
    for (const auto& p : *paths) {
      vyx::fuzz::check(!p.empty() && p.front() != '|' && p.back() != '|' && p.find("||") == std::string::npos,
                       "a category path with an empty level");
      // Each path is written alone and wrapped in a Categories root before parsing. Only that it
      // parses is checked, not that the same path returns.
      std::string back;
      vyx::keywords::acdsee_categories_xml({p}, back);
      auto again = vyx::keywords::parse_acdsee_categories("<Categories>" + back + "</Categories>");
      vyx::fuzz::check(again.has_value(), "written categories do not parse");
    }
  };
}
