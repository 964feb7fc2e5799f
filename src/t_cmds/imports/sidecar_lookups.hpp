// The sidecar lookups of one import run. The XMP step of every row the run writes looks for the
// file's sidecar; while an `ImportSidecarLookups` is alive, this thread lists each destination
// folder once and keeps that listing current through the run's own sidecar copies (every change
// the program makes to sidecars is announced to the cache), instead of listing the whole folder
// again for every file it records.
#pragma once
#include <atomic>
#include <cstdint>

#include "metadata/files/sidecars.hpp"

namespace vyx::imports {

class ImportSidecarLookups {
 public:
  ImportSidecarLookups() : token_(next_token()) {}

 private:
  // The top bit keeps a run's token apart from those of album scans, so that a listing a scan
  // left in this thread's cache is never taken for one of this run.
  static std::uint64_t next_token() {
    static std::atomic<std::uint64_t> last{0};
    return (std::uint64_t{1} << 63) | ++last;
  }

  sidecars::ScopedScanToken token_;
};

}  // namespace vyx::imports
