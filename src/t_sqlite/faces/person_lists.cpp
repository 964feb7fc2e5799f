// The person lists of the people panel: every person with its face count, and pages of the
// visible persons with their visible-file counts.
#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "t_sqlite/faces/faces.hpp"
#include "t_sqlite/query/smart_rules.hpp"
#include "t_utils/text.hpp"

namespace vyx::faces {
namespace {

constexpr std::uint64_t kMaxPageSize = 100;

// Both list queries use this mapper, so both must select id, name, count and thumbnail in this
// order. A NULL thumbnail leaves the field as it was constructed.
Result<Person> person_from_row(const sqlite::Row& r) {
  Person p;
  VYX_TRY(p.id, r.get<std::int64_t>(0));
  VYX_TRY(p.name, r.get<std::optional<std::string>>(1));
  VYX_TRY(p.count, r.get<std::int64_t>(2));
  VYX_TRY(auto thumb, r.get<std::optional<sqlite::Blob>>(3));
  if (thumb) p.thumbnail = base64(*thumb);
  return p;
}

// The result is pasted into the SQL text, so it returns fixed strings only. `count` is the column
// alias of the query in list_persons.
std::string_view list_order(std::int64_t sort) {
  switch (sort) {
    case 1: return "p.name DESC";
    case 2: return "count ASC, p.name ASC";
    case 3: return "count DESC, p.name ASC";
    default: return "p.name ASC";
  }
}

// Natural name order: the name without its trailing digits (ignoring case), then those digits
// as a number, so "Person 9" sorts before "Person 10".
std::string page_order(std::int64_t sort) {
  // "Person 10" has the stem "Person " (7 characters), so substr from character 8 gives "10", cast
  // to 10, which sorts after the 9 of "Person 9". A name without trailing digits leaves an empty
  // string, which casts to 0, so "Anna" comes before "Anna2" when ascending. An unnamed person
  // sorts as an empty name.
  constexpr std::string_view kStem = "rtrim(COALESCE(p.name, ''), '0123456789')";
  const auto natural = [&](std::string_view dir) {
    return fmt::format(
        "{0} COLLATE NOCASE {1}, CAST(substr(COALESCE(p.name, ''), length({0}) + 1) AS INTEGER) {1}, "
        "p.name {1}, p.id ASC",
        kStem, dir);
  };
  // Every order ends in p.id. Names may repeat, and without a unique last key rows that tie could
  // change places between two queries, so that a person shows up on two pages or on none.
  switch (sort) {
    case 1: return natural("DESC");
    case 2: return "count ASC, p.name ASC, p.id ASC";
    case 3: return "count DESC, p.name ASC, p.id ASC";
    default: return natural("ASC");
  }
}

// ?1 is the plain term and ?2 its LIKE pattern; both queries that use the filter bind them first.
// An empty term lets everyone through, including persons without a name. The term "50%" becomes
// the pattern "%50\%%", which finds a literal percent sign.
constexpr std::string_view kNameFilter =
    "(?1 = '' OR COALESCE(p.name, '') LIKE ?2 ESCAPE '\\' COLLATE NOCASE)";

}  // namespace

// The LEFT JOIN keeps persons without faces, with a count of 0, because COUNT(f.id) skips NULL.
Result<std::vector<Person>> list_persons(const sqlite::Connection& c, std::int64_t sort) {
  std::string sql =
      "SELECT p.id, p.name, COUNT(f.id) as count, p.thumbnail\n"
      "            FROM persons p\n"
      "            LEFT JOIN faces f ON f.person_id = p.id\n"
      "            GROUP BY p.id\n"
      "            ORDER BY {order_clause}";
  sql.replace(sql.find("{order_clause}"), std::string_view("{order_clause}").size(), list_order(sort));
  VYX_TRY(auto st, c.prepare(sql));
  return sqlite::collect<Person>(st, person_from_row);
}

std::string person_search_pattern(std::string_view term) { return "%" + db::escape_like(term) + "%"; }

Result<PersonPage> persons_page(const sqlite::Connection& c, const config::PersonPageRequest& req) {
  // A limit of 0 becomes 1, and 500 becomes 100.
  const std::uint64_t page_size = std::clamp<std::uint64_t>(req.limit, 1, kMaxPageSize);
  const std::string term(utils::trim(req.search));
  const std::string pattern = person_search_pattern(term);
  const std::string visible = person_visible_sql();

  PersonPage page;
  VYX_TRY(page.total, sqlite::query_value<std::uint64_t>(
                          c, fmt::format("SELECT COUNT(*) FROM persons p WHERE {} AND {}", kNameFilter, visible),
                          term, pattern));
  if (req.refresh_summary) {
    // With an empty term the name filter accepts every person, so the total just counted is
    // already the visible total and a second query is saved.
    if (term.empty()) {
      page.visible_total = page.total;
    } else {
      VYX_TRY(page.visible_total,
              sqlite::query_value<std::uint64_t>(c, fmt::format("SELECT COUNT(*) FROM persons p WHERE {}", visible)));
    }
    // The search term plays no part here: a selected person that the search filters out can still
    // be visible.
    if (const auto& selected = req.refresh_summary->selected_person_id) {
      VYX_TRY(page.selected_person_visible,
              sqlite::query_value<bool>(
                  c, fmt::format("SELECT EXISTS(SELECT 1 FROM persons p WHERE p.id = ?1 AND {})", visible),
                  *selected));
    }
  }

  // The inner joins drop persons without a face on a visible file, which matches the condition
  // used for the total. DISTINCT counts a file once even when it holds two faces of the same
  // person. The first two placeholders touch because the file scope brings its own leading " AND
  // ".
  const std::string sql = fmt::format(
      "SELECT p.id, p.name, COUNT(DISTINCT a.id) as count, p.thumbnail FROM persons p "
      "JOIN faces f ON f.person_id = p.id JOIN afiles a ON a.id = f.file_id "
      "JOIN afolders b ON b.id = a.folder_id WHERE {}{} GROUP BY p.id ORDER BY {} LIMIT ?3 OFFSET ?4",
      kNameFilter, file_scope_sql(), page_order(req.sort));
  // An offset past the largest stored integer can't be bound; no page starts there anyway.
  const auto offset = static_cast<std::int64_t>(
      std::min<std::uint64_t>(req.offset, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  VYX_TRY(auto st, c.prepare(sql));
  // One row more than the page is requested: for a page of 100, a 101st row proves that another
  // page follows and is then cut off.
  VYX_TRY_STATUS(st.bind_all(term, pattern, static_cast<std::int64_t>(page_size + 1), offset));
  VYX_TRY(page.persons, sqlite::collect<Person>(st, person_from_row));
  if (page.persons.size() > page_size) {
    page.persons.resize(page_size);
    page.has_more = true;
  }
  return page;
}

}  // namespace vyx::faces
