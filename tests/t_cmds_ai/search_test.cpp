// Image search by text or example: the query, the eligible rows, the comparison and the order
// of the answer, through the warm copy and through the streamed statement alike.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ai_library.hpp"
#include "t_ai/search/eligible_rows.hpp"
#include "t_ai/search/search_similar.hpp"
#include "t_sqlite/folder_rows.hpp"
#include "t_sqlite/fragments.hpp"
#include "t_sqlite/query/conditions.hpp"

namespace vyx::testing_ai {
namespace {

class Search : public AiLibrary {
 protected:
  // The answer's names, through the streamed rows and through the copy (which must agree).
  Result<std::vector<std::string>> names(ai::SearchRequest request, std::optional<std::string> library = {}) {
    const std::string expected = library ? *library : *config::load_current_library_id();
    std::vector<std::string> both[2];
    for (int use_copy = 0; use_copy < 2; ++use_copy) {
      ai::SearchContext ctx{ai(), use_copy ? copy_.get() : nullptr};
      auto found = ai::search_similar_blocking(ctx, request, expected);
      if (!found) return std::unexpected(found.error());
      for (const auto& f : *found) both[use_copy].push_back(f.name);
    }
    EXPECT_EQ(both[0], both[1]) << "the copy and the streamed rows disagree";
    return both[1];
  }
  static ai::SearchRequest by_file(std::int64_t id, float threshold = 0.5f) { return {"", id, threshold, 0}; }
  static ai::SearchRequest by_text(std::string text, float threshold = 0.5f) {
    return {std::move(text), std::nullopt, threshold, 0};
  }
  const std::vector<float>& colour(const std::string& c) { return ai::testing::expected().pictures.at(c); }
  // The names in the order the eligible-rows statement yields them.
  std::vector<std::string> statement_order() {
    std::vector<std::string> out;
    auto c = connect();
    auto st = c.prepare("SELECT name FROM afiles WHERE id = ?1");
    auto done = ai::for_each_eligible_row(c, ai::eligible_rows_sql(0), [&](std::int64_t id, std::span<const std::uint8_t>) {
      st->reset();
      (void)st->bind(1, id);
      if (*st->step()) out.push_back(*st->row().get<std::string>(0));
    });
    EXPECT_TRUE(done);
    return out;
  }
};

TEST_F(Search, TheEdgeCasesOfOneLibrary) {
  for (const char* n : {"red1.jpg", "red2.jpg", "green.jpg", "blue.jpg", "odd12.jpg", "odd7.jpg", "zero.jpg",
                        "hidden/red3.jpg"})
    put(n);
  photo("fresh.png", "red");
  auto id = index_all();
  exec("UPDATE afolders SET is_excluded_from_search = 1 WHERE path = ?1", (root_ / "hidden").string());
  load_models();
  std::vector<float> red2 = colour("red");
  red2[3] = 0.2f;  // close to red, not equal
  set_blob(id["red1.jpg"], colour("red"));
  set_blob(id["red2.jpg"], red2);
  set_blob(id["green.jpg"], colour("green"));
  set_blob(id["blue.jpg"], colour("blue"));
  set_blob(id["red3.jpg"], colour("red"));  // names are the files' own, without folder
  set_blob(id["zero.jpg"], std::vector<float>(8, 0.0f));
  set_blob(id["odd12.jpg"], std::vector<float>(12, 1.0f));  // another model's length
  exec("UPDATE afiles SET embeds = x'00000000000000' WHERE id = ?1", id["odd7.jpg"]);

  using V = std::vector<std::string>;
  EXPECT_EQ(*names(by_file(id["red1.jpg"])), (V{"red1.jpg", "red2.jpg"}));
  EXPECT_EQ(*names(ai::SearchRequest{"blue", id["red1.jpg"], 0.5f, 0}), (V{"blue.jpg"}));  // the text wins
  EXPECT_EQ(*names(by_text("green")), (V{"green.jpg"}));
  // −0.5 behaves as 0: every positively similar file; 2 as 1.
  EXPECT_EQ(*names(by_file(id["red1.jpg"], -0.5f)), (V{"red1.jpg", "red2.jpg"}));
  EXPECT_EQ(*names(by_file(id["red1.jpg"], 2.0f)), *names(by_file(id["red1.jpg"], 1.0f)));
  // An excluded folder's file is never returned, even as the example.
  auto excluded = names(by_file(id["red3.jpg"], 0.0f));
  ASSERT_TRUE(excluded) << excluded.error();
  EXPECT_EQ(*excluded, (V{"red1.jpg", "red2.jpg"}));
  // A zero query finds nothing; a query of 12 values only the row of 12.
  EXPECT_TRUE(names(by_file(id["zero.jpg"], 0.0f))->empty());
  EXPECT_EQ(*names(by_file(id["odd12.jpg"], 0.0f)), (V{"odd12.jpg"}));

  const std::string none = "Error while searching similar images: No file_id or search_text provided";
  EXPECT_EQ(names(by_file(0)).error(), none);
  EXPECT_EQ(names(ai::SearchRequest{"", std::nullopt, 0.5f, 0}).error(), none);

  // An example without embedding is embedded, stored, and finds itself first.
  ASSERT_FALSE(blob(id["fresh.png"]));
  // Its vector is red1's: the two tie at the top, in row order.
  auto fresh = *names(by_file(id["fresh.png"], 0.9f));
  EXPECT_EQ(std::set<std::string>(fresh.begin(), fresh.begin() + 2), (std::set<std::string>{"fresh.png", "red1.jpg"}));
  EXPECT_EQ(fresh.size(), 3u);
  ASSERT_TRUE(blob(id["fresh.png"]));
  EXPECT_EQ(blob(id["fresh.png"])->size(), 32u);
  // A file without one that cannot be made ends the search with embed_file's text.
  EXPECT_EQ(names(by_file(999999)).error(), "Error while searching similar images: File not found");
  // Video files are never examples.
  put("clip.mp4");
  id = index_all();
  EXPECT_EQ(names(by_file(id["clip.mp4"])).error(), "Error while searching similar images: File is not an image");

  // A search meant for another library.
  EXPECT_EQ(names(by_file(id["red1.jpg"]), std::string("another-library")).error(), "Library changed");
}

TEST_F(Search, ScoresMatchADoublePrecisionReferenceAndTiesKeepRowOrder) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  for (int i = 0; i < 40; ++i) put("f" + std::to_string(i) + ".jpg");
  auto id = index_all();
  load_models();
  std::map<std::int64_t, std::vector<float>> vectors;
  for (auto& [name, file] : id) {
    std::vector<float> v(8);
    for (float& x : v) x = normal(rng);
    // Ten files share one vector, so their scores are equal.
    if (name.size() == 7 && name[1] == '1') v = {1, 2, 3, 4, 5, 6, 7, 8};
    vectors[file] = v;
    set_blob(file, v);
  }
  const std::vector<float> query = {1, 2, 3, 4, 5, 6, 7, 8.5f};
  for (ai::SearchCopy* copy : {static_cast<ai::SearchCopy*>(nullptr), copy_.get()}) {
    auto hits = ai::search_hits(copy, query, 0.0f, 0);
    ASSERT_TRUE(hits) << hits.error();
    for (const auto& h : *hits) EXPECT_NEAR(h.score, cosine(vectors[h.file_id], query), 1e-5);
    for (std::size_t i = 1; i < hits->size(); ++i) EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);
  }
  // The ten ties come first, in the statement's row order.
  std::vector<std::string> tied;
  for (const auto& n : statement_order())
    if (n.size() == 7 && n[1] == '1') tied.push_back(n);
  ASSERT_EQ(tied.size(), 10u);
  auto got = *names(ai::SearchRequest{"", id["f10.jpg"], 0.999f, 0});
  EXPECT_EQ(got, tied);
}

// The statement in its long form, the files' folder joined and tested for every row, as a
// reference: the statement searched must keep exactly its files, in exactly its order.
std::string joined_folder_statement(std::int64_t file_type) {
  std::string sql =
      "SELECT a.id, a.embeds\n"
      "            FROM afiles a\n"
      "            LEFT JOIN afolders b ON a.folder_id = b.id\n"
      "            WHERE a.embeds IS NOT NULL AND " +
      db::search_inclusion_sql() + db::and_in_album_scope_sql();
  if (auto kind = db::file_type_filter_sql(file_type)) sql += " AND " + *kind;
  return sql;
}

// Albums with kinds, a small-image limit and excluded folders; folders excluded from search
// (nested, and a same-named path in another album); files of every kind, size and folder, some
// without embedding and one whose folder row is gone.
TEST_F(Search, TheStatementKeepsTheFilesOfTheJoinedForm) {
  std::mt19937 rng(5);
  const std::string r = root_.string();
  exec("INSERT INTO albums (id, name, path, file_types, small_image_filter, excluded_folders) VALUES "
       "(101, 'A', ?1, 7, 0, '[]'), (102, 'B', ?2, 5, 100, '[\"skip\", \"deep/er\"]'), (103, 'C', ?3, 2, 0, '[]')",
       r + "/a", r + "/b/", r + "/c");
  struct Folder {
    std::int64_t album;
    std::string path;
    int excluded;
  };
  const std::vector<Folder> folders = {
      {101, r + "/a", 0},           {101, r + "/a/x", 1},        {101, r + "/a/x/y", 0},
      {101, r + "/a/xy", 0},        {101, r + "/a/z", 0},        {102, r + "/b", 0},
      {102, r + "/b/skip", 0},      {102, r + "/b/skip/in", 0},  {102, r + "/b/skipped", 0},
      {102, r + "/b/deep/er/z", 0}, {102, r + "/b/a/x", 1},      {103, r + "/c", 0}};
  for (std::size_t i = 0; i < folders.size(); ++i)
    exec("INSERT INTO afolders (id, album_id, name, path, is_excluded_from_search) VALUES (?1, ?2, 'f', ?3, ?4)",
         static_cast<std::int64_t>(201 + i), folders[i].album, folders[i].path, folders[i].excluded);
  std::uniform_int_distribution<int> folder(0, static_cast<int>(folders.size()));  // the last: no folder row
  std::uniform_int_distribution<int> kind(1, 3), side(20, 200), chance(0, 9);
  const sqlite::Blob vector(ai::embedding_to_blob(std::vector<float>{1, 2}));
  {
    auto c = connect();
    ASSERT_TRUE(c.exec("PRAGMA foreign_keys = OFF"));
    for (int i = 0; i < 400; ++i) {
      const std::int64_t f = 201 + folder(rng);
      auto done = sqlite::execute(
          c, "INSERT INTO afiles (folder_id, name, size, file_type, width, height, embeds) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6)",
          f, "n" + std::to_string(i), static_cast<std::int64_t>(kind(rng)), static_cast<std::int64_t>(side(rng)),
          static_cast<std::int64_t>(side(rng)),
          chance(rng) == 0 ? std::optional<sqlite::Blob>() : std::optional<sqlite::Blob>(vector));
      ASSERT_TRUE(done) << done.error();
    }
  }
  auto ids = [&](const std::string& sql) {
    std::vector<std::int64_t> out;
    auto c = connect();
    EXPECT_TRUE(ai::for_each_eligible_row(c, sql, [&](std::int64_t id, std::span<const std::uint8_t>) { out.push_back(id); }));
    return out;
  };
  std::size_t total = 0;
  for (std::int64_t file_type : {0, 2, 4, 5}) {
    SCOPED_TRACE(file_type);
    const auto expected = ids(joined_folder_statement(file_type));
    EXPECT_EQ(ids(ai::eligible_rows_sql(file_type)), expected);
    total += expected.size();
  }
  EXPECT_GT(total, 100u) << "the library keeps too few files to compare";
  // Without any folder excluded from search.
  exec("UPDATE afolders SET is_excluded_from_search = 0");
  EXPECT_EQ(ids(ai::eligible_rows_sql(0)), ids(joined_folder_statement(0)));
}

// The copy answers like the streamed statement after every kind of change made by another
// connection, and reads the rows again only when something was committed.
TEST_F(Search, TheCopyFollowsEveryCommit) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> pick(0, 59);
  for (int i = 0; i < 50; ++i) put((i % 5 == 0 ? "sub/" : "") + std::string("p") + std::to_string(i) + ".jpg");
  for (int i = 0; i < 10; ++i) put("v" + std::to_string(i) + ".nef");
  auto id = index_all();
  load_models();
  std::vector<std::int64_t> files;
  for (auto& [n, f] : id) files.push_back(f);
  auto random_vector = [&] {
    std::vector<float> v(8);
    for (float& x : v) x = normal(rng);
    return v;
  };
  for (auto f : files) set_blob(f, random_vector());
  const std::vector<float> query = random_vector();

  auto compare = [&](const char* step) {
    SCOPED_TRACE(step);
    for (std::int64_t kind : {0, 4, 5}) {
      auto streamed = ai::search_hits(nullptr, query, 0.1f, kind);
      auto copied = ai::search_hits(copy_.get(), query, 0.1f, kind);
      ASSERT_TRUE(streamed && copied);
      ASSERT_EQ(streamed->size(), copied->size());
      for (std::size_t i = 0; i < streamed->size(); ++i) {
        EXPECT_EQ((*streamed)[i].file_id, (*copied)[i].file_id);
        EXPECT_EQ((*streamed)[i].score, (*copied)[i].score);
      }
    }
  };
  compare("first");
  const auto reads = copy_->reads();
  compare("unchanged");
  EXPECT_EQ(copy_->reads(), reads) << "an unchanged library was read again";

  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 5; ++i) set_blob(files[pick(rng) % files.size()], random_vector());
    compare("embedding writes");
    exec("UPDATE afiles SET embeds = NULL WHERE id = ?1", files[pick(rng) % files.size()]);
    compare("an embedding cleared");
  }
  exec("DELETE FROM afiles WHERE id = ?1", files[3]);
  compare("a row deleted");
  put("new.jpg");
  id = index_all();
  set_blob(id["new.jpg"], query);
  compare("a new file");
  exec("UPDATE afolders SET is_excluded_from_search = 1 WHERE path = ?1", (root_ / "sub").string());
  compare("a folder excluded");
  exec("UPDATE albums SET file_types = 2");
  compare("the album's kinds");
  EXPECT_TRUE(ai::search_hits(copy_.get(), query, 0.0f, 0)->empty());
  EXPECT_GT(copy_->memory_bytes(), 0u);
}

}  // namespace
}  // namespace vyx::testing_ai
