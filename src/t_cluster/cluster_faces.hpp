// Rebuilding the persons from every stored face: the persons and their links are removed, the
// faces read with their vectors (scaled to length 1; none for an empty blob, a length that is not
// a multiple of 4, or no positive squared sum), linked in the graph, grouped by label
// propagation, and each group, single faces too, becomes a person "Person {k}" with a portrait.
// Every statement runs bound to the library the job started in and takes its own pooled
// connection; nothing runs in a transaction, so the people view may see a partial rebuild.
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string_view>

#include "core/error.hpp"
#include "t_sqlite/faces/faces.hpp"
#include "t_sqlite/library_binding.hpp"

namespace vyx::cluster {

struct ClusterEnv {
  float epsilon = 0.42f;
  db::LibraryBinding* binding = nullptr;  // none: the current library
  std::function<bool()> cancelled;
  // One `cluster_progress` event: phase "graph", "iterate", "converged", "assign", "thumbnail".
  std::function<void(std::string_view phase, std::uint64_t current, std::uint64_t total)> emit;
  faces::FaceCropRenderer render;  // the portraits; none made without it
  std::mt19937_64* random = nullptr;  // none: one seeded from the system's random device
  unsigned threads = 0;               // of the graph; 0: every core
};

// The number of faces assigned to a person in this run (0 when cancelled before assigning), or
// the first failing statement's message.
Result<std::uint64_t> cluster_faces(const ClusterEnv& env);

}  // namespace vyx::cluster
