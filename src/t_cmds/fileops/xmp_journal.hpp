// The journal that carries XMP sidecars along with media files. Sidecars go first, through
// hidden ".vyx-xmp-{uuid}.tmp" names, in two phases (to the temporary, then to the target), and
// stay undoable until the caller's media files and rows are done: an `XmpTransfer` dropped
// before `commit` puts every sidecar back. A copy never touches its source.
#pragma once
#include <filesystem>
#include <functional>
#include <vector>

#include "core/error.hpp"
#include "metadata/files/sidecar_moves.hpp"
#include "platform/file_info.hpp"
#include "platform/fs_steps.hpp"
#include "t_cmds/fileops/xmp_plan.hpp"

namespace vyx::fileops {

class XmpTransfer {
 public:
  XmpTransfer() = default;
  XmpTransfer(sidecars::XmpMoveJournal journal, bool clean_sources, platform::FileSteps steps = {})
      : journal_(std::move(journal)), clean_sources_(clean_sources), steps_(std::move(steps)) {}
  ~XmpTransfer() { rollback(); }
  XmpTransfer(XmpTransfer&& other) noexcept;
  XmpTransfer& operator=(XmpTransfer&& other) noexcept;
  XmpTransfer(const XmpTransfer&) = delete;
  XmpTransfer& operator=(const XmpTransfer&) = delete;

  const sidecars::XmpMoveJournal& journal() const { return journal_; }
  // The sidecar targets this transfer wrote.
  std::vector<fs::path> targets() const;

  // The caller's work succeeded: keeps the sidecars where they are, brings the cached indexes up
  // to date and, for moves, removes copied sources no file uses any more.
  void commit(DirIndexCache& cache);
  // Undoes every step (unless committed); failures go to standard error only.
  void rollback();

  // A file-specific copy the committed transfer makes redundant (XmpSidecarMove::superseded),
  // as it was when planned: removed at commit only while it is still that file.
  struct Superseded {
    fs::path path;
    platform::FileStat was;
  };
  void supersede(std::vector<Superseded> copies) { superseded_ = std::move(copies); }

 private:
  sidecars::XmpMoveJournal journal_;
  std::vector<Superseded> superseded_;
  bool clean_sources_ = false;
  platform::FileSteps steps_;
};

// How a transfer runs: on which file steps, and what the operation does once every name is
// known and before the first step (it writes its record).
struct XmpRunOptions {
  platform::FileSteps steps;
  std::function<Status(const sidecars::XmpMoveJournal&)> before_first_step;
  // A copy's extra check: a target that exists by the time of the copy refuses it with
  // "Destination XMP already exists".
  bool refuse_existing_targets = false;
  XmpPlanOptions plan;
  // The plan made for these very transfers a moment ago (a group transfer chose its names by
  // it), used instead of planning again; every step still refuses a target that appeared since.
  const XmpSidecarPlan* planned = nullptr;
};

// Plans the transfers' sidecars and carries them out: `copy_all` copies every sidecar (else
// only those another file still needs), `clean_sources` removes at commit the copied sources no
// file uses any more. Refuses planned conflicts with "Destination XMP already exists: {}";
// every failure leaves the sidecars as they were.
Result<XmpTransfer> transfer_xmp_sidecars(const std::vector<MediaTransfer>& transfers, DirIndexCache& cache,
                                          bool copy_all, bool clean_sources, const XmpRunOptions& options = {});

// The copy of the import commands: every sidecar copied, nothing cleaned, and a target that
// exists by the time of the copy refused with "Destination XMP already exists".
Result<XmpTransfer> copy_xmp_sidecars(const std::vector<MediaTransfer>& transfers, DirIndexCache& cache);
inline Result<XmpTransfer> copy_xmp_sidecars(const MediaTransfer& transfer, DirIndexCache& cache) {
  return copy_xmp_sidecars(std::vector<MediaTransfer>{transfer}, cache);
}

// The staging name a sidecar's move between its temporary name and `destination` uses when it
// crosses file systems: ".vyx-move-{the temporary's uuid}" beside `destination`, so that a
// record of the temporary also names it.
fs::path xmp_crossing_staging(const fs::path& temp, const fs::path& destination);

// Undoes a journal that is not committed.
void rollback_xmp_moves(sidecars::XmpMoveJournal& journal, const platform::FileSteps& steps = {});

}  // namespace vyx::fileops
