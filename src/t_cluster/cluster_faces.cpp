/*
 * Rebuilds the persons from the stored face embeddings: old persons out, vectors in, similarity
 * graph, labels, new persons, portraits. Between reading and assigning, a face is known by its
 * place in entries: the graph, the labels and the groups carry that index, and only the UPDATE on
 * faces turns it back into a row id, so entries must not be reordered or shortened before then. No
 * connection is held while the graph and the labels are computed.
 */
#include "t_cluster/cluster_faces.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <chrono>
#include "t_ai/embeddings/blob.hpp"
#include "t_cluster/face_graph.hpp"
#include "t_cluster/label_propagation.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::cluster {

namespace {

struct FaceEntry {
  std::int64_t id = 0, file_id = 0;
  std::vector<float> vector;  // empty: none
};

template <class F>
auto bound(const ClusterEnv& env, F&& step) -> decltype(step()) {
  if (env.binding) return env.binding->run(std::forward<F>(step));
  return step();
}

// A pooled connection for one statement of the step.
template <class F>
auto on_connection(const ClusterEnv& env, F&& work) -> decltype(work(std::declval<const sqlite::Connection&>())) {
  return bound(env, [&]() -> decltype(work(std::declval<const sqlite::Connection&>())) {
    VYX_TRY(auto c, db::open_pooled_connection());
    return work(*c);
  });
}

std::vector<float> unit_vector(const sqlite::Blob& blob) {
  if (blob.empty() || blob.size() % 4 != 0) return {};
  std::vector<float> v = ai::embedding_from_blob(blob);
  float sum = 0.0f;
  for (float e : v) sum += e * e;
  // The negated test refuses a NaN sum as well as zero, so neither reaches the division. For {3,
  // 4} the sum is 25, the norm 5 and the result {0.6, 0.8}.
  if (!(sum > 0.0f)) return {};
  const float norm = std::sqrt(sum);
  for (float& e : v) e /= norm;
  return v;
}

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(s.count(), 0);
}

}  // namespace

Result<std::uint64_t> cluster_faces(const ClusterEnv& env) {
  const auto emit = [&](std::string_view phase, std::uint64_t current, std::uint64_t total) {
    if (env.emit) env.emit(phase, current, total);
  };
  const auto cancelled = [&] { return env.cancelled && env.cancelled(); };

  VYX_TRY_STATUS(on_connection(env, [](const sqlite::Connection& c) -> Status {
    // Links go before the persons, so that no face points at a deleted person between the two
    // statements. Both take effect even when the run is cancelled later.
    VYX_TRY_STATUS(sqlite::execute(c, "UPDATE faces SET person_id = NULL"));
    VYX_TRY_STATUS(sqlite::execute(c, "DELETE FROM persons"));
    return ok();
  }));

  VYX_TRY(std::vector<FaceEntry> entries, on_connection(env, [](const sqlite::Connection& c) -> Result<std::vector<FaceEntry>> {
            VYX_TRY(sqlite::Statement st, c.prepare("SELECT id, file_id, embedding FROM faces"));
            return sqlite::collect<FaceEntry>(st, [](const sqlite::Row& r) -> Result<FaceEntry> {
              FaceEntry e;
              VYX_TRY(e.id, r.get<std::int64_t>(0));
              VYX_TRY(e.file_id, r.get<std::int64_t>(1));
              VYX_TRY(auto blob, r.get<std::optional<sqlite::Blob>>(2));
              if (blob) e.vector = unit_vector(*blob);
              return e;
            });
          }));

  FaceVectors faces;
  for (const auto& e : entries) faces.dimension = std::max(faces.dimension, e.vector.size());
  faces.values.assign(entries.size() * faces.dimension, 0.0f);
  // A face without a vector keeps its slot, marked absent, so index i means the same face here and
  // in entries. With vector lengths 4, 0 and 4 the dimension is 4, values holds 12 floats, and the
  // third face starts at 8.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    faces.file_ids.push_back(entries[i].file_id);
    faces.present.push_back(!entries[i].vector.empty());
    std::copy(entries[i].vector.begin(), entries[i].vector.end(), faces.values.begin() + i * faces.dimension);
  }

  // The graph's worker threads call these: cancelled may run on several at once, the progress
  // callback on one at a time, under a lock.
  GraphOptions graph{env.epsilon, env.threads, cancelled, [&](std::uint64_t percent) { emit("graph", percent, 100); }};
  auto lists = build_face_graph(faces, graph);
  if (!lists) return std::uint64_t{0};
  faces.values = {};

  std::mt19937_64 own;
  if (!env.random) own.seed(std::random_device{}());
  auto labels = propagate_labels(*lists, env.random ? *env.random : own, PropagationHooks{cancelled, emit});
  if (!labels) return std::uint64_t{0};
  lists->clear();

  const auto groups = label_groups(*labels);
  std::uint64_t assigned = 0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // Read between groups, so a cancel never splits one. With groups of 5, 3 and 2 faces, a cancel
    // seen before the third returns 8 and leaves two persons.
    if (cancelled()) return assigned;
    emit("assign", k + 1, groups.size());
    VYX_TRY(std::int64_t person, on_connection(env, [&](const sqlite::Connection& c) -> Result<std::int64_t> {
              VYX_TRY_STATUS(sqlite::execute(c, "INSERT INTO persons (name, created_at) VALUES (?1, ?2)",
                                             fmt::format("Person {}", k + 1), now_seconds()));
              // The row id belongs to the connection that did the insert, so it is read in the
              // same step, before another connection is taken.
              return c.last_insert_rowid();
            }));
    for (std::uint32_t face : groups[k])
      VYX_TRY_STATUS(on_connection(env, [&](const sqlite::Connection& c) -> Status {
        VYX_TRY_STATUS(sqlite::execute(c, "UPDATE faces SET person_id = ?1 WHERE id = ?2", person, entries[face].id));
        return ok();
      }));
    assigned += groups[k].size();
  }

  emit("thumbnail", 0, groups.size());
  using Cover = std::pair<std::int64_t, std::optional<std::int64_t>>;
  VYX_TRY(std::vector<Cover> persons, on_connection(env, [](const sqlite::Connection& c) -> Result<std::vector<Cover>> {
            VYX_TRY(sqlite::Statement st, c.prepare("SELECT id, cover_face_id FROM persons"));
            return sqlite::collect<Cover>(st, [](const sqlite::Row& r) -> Result<Cover> {
              VYX_TRY(auto id, r.get<std::int64_t>(0));
              VYX_TRY(auto cover, r.get<std::optional<std::int64_t>>(1));
              return Cover{id, cover};
            });
          }));
  // One portrait at a time, each bound on its own: a switch waits for one picture at most.
  for (const auto& [id, cover] : persons) {
    if (!env.render) break;
    (void)on_connection(env, [&, id = id, cover = cover](const sqlite::Connection& c) -> Status {
      // A failed or absent portrait, or a failed UPDATE, leaves this person's thumbnail as it is
      // and the loop goes on: the faces are assigned by now and the count must still be returned.
      auto portrait = env.render(c, id, cover);
      if (portrait && *portrait)
        (void)sqlite::execute(c, "UPDATE persons SET thumbnail = ?1 WHERE id = ?2", sqlite::Value{**portrait}, id);
      return ok();
    });
  }
  emit("thumbnail", groups.size(), groups.size());
  return assigned;
}

}  // namespace vyx::cluster
