#include "schema_describe.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

namespace vyx::db::test {

namespace {

// Whitespace runs become one space, and none is kept at either end, after "(" or before ")" and
// ",". So "( a ,\n b )" becomes "(a, b)".
std::string squash(std::string s) {
  std::string out;
  bool space = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty() && ch != ')' && ch != ',' && out.back() != '(') out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

// A NULL cell becomes the text "NULL", which callers compare against. A failed prepare comes back
// as a single cell with the error.
std::vector<std::vector<std::string>> rows(const sqlite::Connection& c, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto st = c.prepare(sql);
  if (!st) return {{"ERROR " + st.error()}};
  while (*st->step()) {
    std::vector<std::string> r;
    for (int i = 0; i < st->row().column_count(); ++i) {
      auto v = sqlite3_column_text(st->get(), i);
      r.push_back(v ? reinterpret_cast<const char*>(v) : "NULL");
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::string describe_schema(const sqlite::Connection& c, bool ordered_columns) {
  std::ostringstream os;
  for (auto& t : rows(c, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    const std::string& table = t[0];
    os << "table " << table << "\n";
    auto cols = rows(c, "PRAGMA table_info(" + table + ")");
    std::vector<std::string> lines;
    // table_info gives name, type, not-null flag, default and position in the primary key, from
    // cell 1 on; position 0 means the column is not part of the key.
    for (auto& col : cols)
      lines.push_back("  col " + col[1] + " " + col[2] + (col[3] == "1" ? " NOT NULL" : "") +
                      (col[4] != "NULL" ? " DEFAULT " + col[4] : "") + (col[5] != "0" ? " PK" + col[5] : ""));
    if (!ordered_columns) std::sort(lines.begin(), lines.end());
    for (auto& l : lines) os << l << "\n";
    lines.clear();
    for (auto& fk : rows(c, "PRAGMA foreign_key_list(" + table + ")"))
      lines.push_back("  fk " + fk[3] + " -> " + fk[2] + "(" + fk[4] + ") ON DELETE " + fk[6]);
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) os << l << "\n";
    lines.clear();
    for (auto& ix : rows(c, "PRAGMA index_list(" + table + ")")) {
      std::string cols_text;
      for (auto& ic : rows(c, "PRAGMA index_xinfo(" + ix[1] + ")")) {
        if (ic[5] != "1") continue;  // key columns only
        if (!cols_text.empty()) cols_text += ", ";
        // An indexed expression has no column name, hence the placeholder.
        cols_text += (ic[2] == "NULL" ? "<expr>" : ic[2]) + (ic[3] == "1" ? " DESC" : "") +
                     (ic[4] != "BINARY" ? " " + ic[4] : "");
      }
      std::string where;
      auto sql = rows(c, "SELECT sql FROM sqlite_master WHERE type='index' AND name='" + ix[1] + "'");
      // Indexes that SQLite makes for UNIQUE and PRIMARY KEY constraints have no SQL text.
      if (!sql.empty() && sql[0][0] != "NULL") {
        auto s = squash(sql[0][0]);
        // Squashing first lets this also find a WHERE that stood on its own line.
        auto w = s.find(" WHERE ");
        if (w != std::string::npos) where = s.substr(w);
      }
      // Automatic names carry a running number that depends on the order of the constraints, so
      // they are replaced.
      bool automatic = ix[1].rfind("sqlite_autoindex_", 0) == 0;
      lines.push_back("  index " + (automatic ? std::string("<auto>") : ix[1]) + (ix[2] == "1" ? " UNIQUE" : "") +
                      " (" + cols_text + ")" + where);
    }
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) os << l << "\n";
  }
  for (auto& tr : rows(c, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='trigger' ORDER BY name"))
    os << "trigger " << tr[0] << " ON " << tr[1] << ": " << squash(tr[2]) << "\n";
  return os.str();
}

}  // namespace vyx::db::test
