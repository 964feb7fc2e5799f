// The warm copy of a library's eligible rows for image search: ids in statement order, the
// blobs' bytes and each row's sum of squares, so that a repeated search compares vectors in
// memory instead of reading every blob from the database again. It belongs to one library file
// (with one set of rows per statement text) and holds a connection of its own to that file: PRAGMA data_version
// on it changes with every commit of any other connection, and a copy read at another version
// is read again before use. A library switch (the pool's clear) closes it. Searches that find
// it stale wait for one rebuild, then share it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_ai/search/compare.hpp"

namespace vyx::ai {

struct EligibleRows {
  std::vector<std::int64_t> ids;
  // Row i's bytes are [starts[i], starts[i] + lengths[i]), inside one of `blocks`: blocks of a
  // fixed size filled in turn are never moved, where one growing array would copy everything
  // read so far at each doubling and touch every page of each new array (seconds at 100,000
  // rows on a loaded machine).
  std::vector<const std::uint8_t*> starts;
  std::vector<std::size_t> lengths;
  std::vector<float> norms_sq;  // row i's Σ v·v over its whole values
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::size_t block_bytes = 0;  // the blocks' sizes together

  std::size_t size() const { return ids.size(); }
  std::span<const std::uint8_t> blob(std::size_t i) const { return {starts[i], lengths[i]}; }
  // Adds a row, its bytes copied into the blocks.
  void append(std::int64_t id, std::span<const std::uint8_t> blob, float norm_sq);
  std::size_t memory_bytes() const;

 private:
  std::size_t last_size_ = 0, used_ = 0;  // the last block's size and the bytes it holds
};

// The kept hits of the copy's rows, in row order (not sorted).
std::vector<SearchHit> compare_rows(const EligibleRows& rows, const Query& q);

class SearchCopy {
 public:
  SearchCopy();
  ~SearchCopy();
  SearchCopy(const SearchCopy&) = delete;
  SearchCopy& operator=(const SearchCopy&) = delete;

  // The rows of `sql` in the library file `db_path`, read again first when the file, the
  // statement or the data changed since they were read.
  Result<std::shared_ptr<const EligibleRows>> rows(const std::string& db_path, const std::string& sql);
  void drop();
  std::size_t memory_bytes() const;
  // How often the rows were read (tests and benchmarks).
  std::uint64_t reads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vyx::ai
