/*
 * Writes down what a file operation is about to do and, at the next start, settles operations that
 * were cut off. The running side prepares a record, writes it as JSON before the first disk step,
 * and deletes it in the destructor when the operation ends. Recovery reads each leftover record,
 * checks its paths and, for transfers and renames, learns from the rows or the phase whether the
 * operation committed. It then finishes or undoes the steps, using device, inode, size and time to
 * recognise the operation's files. A record goes only once that has worked.
 */
#include "t_cmds/fileops/op_record.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "platform/atomic_write.hpp"
#include "t_cmds/fileops/folder_ops.hpp"
#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_utils/text.hpp"

namespace vyx::fileops {

namespace {

using json::Value;

// An empty path counts as absent, because a step stores an empty staging or backup name when it
// has none.
bool present(const fs::path& p) {
  struct stat st {};
  return !p.empty() && ::lstat(p.c_str(), &st) == 0;
}

Value identity_value(const SourceIdentity& i) {
  return Value{{"device", i.device}, {"inode", i.inode}, {"size", i.size}, {"mtime_ns", i.mtime_ns}};
}

Value place_value(const RowPlace& p) { return Value{{"folder_id", p.folder_id}, {"name", p.name}}; }

// False for a missing key and for a value of the wrong type alike: the conversion's exception
// stops here, so a damaged record is reported and does not end recovery.
template <class T>
bool read(const Value& v, const char* key, T& out) {
  auto it = v.find(key);
  if (it == v.end()) return false;
  try {
    out = it->get<T>();
  } catch (...) {
    return false;
  }
  return true;
}

// An empty text passes and yields an empty path, the way an absent helper name is written;
// record_problem decides where that is not allowed.
bool read_path(const Value& v, const char* key, fs::path& out, bool required = true) {
  std::string text;
  if (!read(v, key, text)) return !required;
  out = text;
  return true;
}

bool read_place(const Value& v, const char* key, RowPlace& out) {
  auto it = v.find(key);
  return it != v.end() && it->is_object() && read(*it, "folder_id", out.folder_id) && read(*it, "name", out.name);
}

bool is_hidden_name(const fs::path& p, std::string_view prefix) { return p.filename().string().starts_with(prefix); }

// The checks a record must pass before recovery touches anything it names.
std::optional<std::string> record_problem(const OpRecord& r) {
  // An unknown kind must stop here, since recovery would otherwise fall through to the handling of
  // ordinary transfers.
  if (std::find(std::begin(kOpRecordKinds), std::end(kOpRecordKinds), r.kind) == std::end(kOpRecordKinds))
    return "unknown kind " + r.kind;
  for (const auto& s : r.steps) {
    if (s.source.empty() || s.target.empty() || !s.source.is_absolute() || !s.target.is_absolute())
      return "a step without absolute paths";
    if (is_hidden_name(s.source, ".vyx-") || is_hidden_name(s.target, ".vyx-"))
      return "a step on a staging name: " + utils::path_text(s.target);
    // Recovery deletes or renames what these two paths name, so each has to lie in its target's
    // folder and carry the prefix of the operation's own helper names.
    for (const fs::path* own : {&s.staging, &s.backup}) {
      if (own->empty()) continue;
      if (own->parent_path() != s.target.parent_path()) return "a name outside its folder: " + utils::path_text(*own);
      const bool named = own == &s.backup ? !is_rename_kind(r.kind) && is_hidden_name(*own, ".vyx-backup-")
                         : is_rename_kind(r.kind) ? is_hidden_name(*own, ".vyx-rename-")
                                                  : is_hidden_name(*own, ".vyx-move-") || is_hidden_name(*own, ".vyx-copy-");
      if (!named) return "a name not its own: " + utils::path_text(*own);
    }
  }
  if (is_folder_kind(r.kind)) {
    if (!r.folder || r.folder->source.empty() || !r.folder->source.is_absolute() ||
        (!r.folder->target.empty() && !r.folder->target.is_absolute()))
      return "a folder operation without absolute paths";
    if (is_hidden_name(r.folder->source, ".vyx-") || is_hidden_name(r.folder->target, ".vyx-"))
      return "a folder operation on a staging name";
  }
  for (const auto& d : r.deletes) {
    if (d.path.empty() || !d.path.is_absolute()) return "a deletion without an absolute path";
    if (is_hidden_name(d.path, ".vyx-")) return "a deletion of a staging name: " + utils::path_text(d.path);
  }
  for (const auto& x : r.xmp) {
    if (x.source.empty() || x.target.empty() || !x.source.is_absolute() || !x.target.is_absolute())
      return "an XMP entry without absolute paths";
    if (!x.temp.empty()) {
      // The temporary of a copy sits beside the target, that of a move beside the source. A move
      // from /a/x.xmp to /b/x.xmp must name its temporary in /a.
      const fs::path& home = x.copy ? x.target : x.source;
      if (x.temp.parent_path() != home.parent_path()) return "a name outside its folder: " + utils::path_text(x.temp);
      if (!is_hidden_name(x.temp, ".vyx-xmp-")) return "a name not its own: " + utils::path_text(x.temp);
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_rename_kind(std::string_view kind) { return kind == "rename" || kind == "batch_rename"; }

bool is_folder_kind(std::string_view kind) { return kind.starts_with("folder_"); }

// lstat describes a link itself, not what it points to. The time becomes one number: 5 s and 20 ns
// give 5,000,000,020.
std::optional<SourceIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return SourceIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Answers whether `path` holds the original or a copy of it. A copy has its own inode and is
// recognised by equal size and modification time, so it must have kept that time. A directory
// passes on its type alone, so callers need further evidence that it is theirs.
bool is_same_entry(const fs::path& path, const SourceIdentity& identity) {
  auto now = identity_of(path);
  if (!now) return false;
  if (now->device == identity.device && now->inode == identity.inode) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;  // a copied tree: its own inode
  return now->size == identity.size && now->mtime_ns == identity.mtime_ns;
}

// Has to be called before the operation touches the disk. The backup name is recorded only when
// the target exists now, so an empty backup later means that nothing was there to replace;
// undo_step builds on that. An unreadable source leaves the identity at its defaults.
RecordedStep planned_step(RecordedStep::Op op, const fs::path& source, const fs::path& target,
                          const fs::path& staging, const fs::path& backup) {
  RecordedStep s;
  s.op = op;
  s.source = source;
  s.target = target;
  s.staging = staging;
  if (present(target)) s.backup = backup;
  if (auto id = identity_of(source)) s.identity = *id;
  return s;
}

// The keys have to match those in parse_op_record. Absent helper names are written as empty
// strings, not left out, because the parser refuses a step without them.
std::string op_record_text(const OpRecord& r) {
  Value steps = Value::array(), xmp = Value::array(), rows = Value::array(), deletes = Value::array();
  for (const auto& d : r.deletes) deletes.push_back(Value{{"id", d.id}, {"path", d.path.string()}});
  for (const auto& s : r.steps)
    steps.push_back(Value{{"op", s.op == RecordedStep::Op::move ? "move" : "copy"},
                          {"source", s.source.string()},
                          {"target", s.target.string()},
                          {"staging", s.staging.string()},
                          {"backup", s.backup.string()},
                          {"identity", identity_value(s.identity)}});
  for (const auto& x : r.xmp)
    xmp.push_back(Value{{"source", x.source.string()}, {"target", x.target.string()}, {"temp", x.temp.string()},
                        {"copy", x.copy}, {"size", x.size}});
  for (const auto& row : r.rows)
    rows.push_back(Value{{"id", row.id},
                         {"before", place_value(row.before)},
                         {"after", place_value(row.after)},
                         {"removed", row.removed}});
  Value out{{"kind", r.kind}, {"phase", r.phase}, {"library_id", r.library_id},
            {"steps", steps}, {"xmp", xmp}, {"rows", rows}, {"deletes", deletes}};
  if (const auto& f = r.folder) {
    Value keys = Value::array();
    for (const auto& k : f->thumb_keys) keys.push_back(k);
    out["folder"] = Value{{"source", f->source.string()}, {"target", f->target.string()}, {"new_name", f->new_name},
                          {"album_id", f->album_id}, {"old_album_id", f->old_album_id}, {"folder_id", f->folder_id},
                          {"replace", f->replace}, {"removes_rows", f->removes_rows},
                          {"library_key", f->library_key}, {"thumb_keys", keys}};
  }
  return json::dump_value(out);
}

// All or nothing: the first malformed entry fails the whole text, because acting on part of a
// record would leave other steps neither finished nor undone.
Result<OpRecord> parse_op_record(std::string_view text) {
  const Value v = json::parse_value_or_discarded(text);
  if (!v.is_object()) return fail("not a JSON object");
  OpRecord r;
  if (!read(v, "kind", r.kind) || !read(v, "phase", r.phase) || !read(v, "library_id", r.library_id))
    return fail("kind, phase or library id missing");
  for (const char* list : {"steps", "xmp", "rows"})
    if (!v.contains(list) || !v[list].is_array()) return failf("{} missing", list);
  for (const auto& s : v["steps"]) {
    RecordedStep step;
    std::string op;
    const auto id = s.find("identity");
    if (!read(s, "op", op) || (op != "move" && op != "copy") || !read_path(s, "source", step.source) ||
        !read_path(s, "target", step.target) || !read_path(s, "staging", step.staging) ||
        !read_path(s, "backup", step.backup) || id == s.end() || !read(*id, "device", step.identity.device) ||
        !read(*id, "inode", step.identity.inode) || !read(*id, "size", step.identity.size) ||
        !read(*id, "mtime_ns", step.identity.mtime_ns))
      return fail("a malformed step");
    step.op = op == "move" ? RecordedStep::Op::move : RecordedStep::Op::copy;
    r.steps.push_back(std::move(step));
  }
  for (const auto& x : v["xmp"]) {
    RecordedXmp e;
    if (!read_path(x, "source", e.source) || !read_path(x, "target", e.target) || !read_path(x, "temp", e.temp) ||
        !read(x, "copy", e.copy) || !read(x, "size", e.size))
      return fail("a malformed XMP entry");
    r.xmp.push_back(std::move(e));
  }
  for (const auto& row : v["rows"]) {
    RecordedRow e;
    if (!read(row, "id", e.id) || !read_place(row, "before", e.before) || !read_place(row, "after", e.after))
      return fail("a malformed row");
    if (row.contains("removed") && !read(row, "removed", e.removed)) return fail("a malformed row");
    r.rows.push_back(std::move(e));
  }
  // Absent in records of the kinds that delete nothing.
  if (auto it = v.find("deletes"); it != v.end()) {
    if (!it->is_array()) return fail("deletes malformed");
    for (const auto& d : *it) {
      RecordedDelete e;
      if (!read(d, "id", e.id) || !read_path(d, "path", e.path)) return fail("a malformed deletion");
      r.deletes.push_back(std::move(e));
    }
  }
  if (auto it = v.find("folder"); it != v.end()) {
    RecordedFolder f;
    const auto keys = it->find("thumb_keys");
    if (!it->is_object() || !read_path(*it, "source", f.source) || !read_path(*it, "target", f.target) ||
        !read(*it, "new_name", f.new_name) || !read(*it, "album_id", f.album_id) ||
        !read(*it, "old_album_id", f.old_album_id) || !read(*it, "folder_id", f.folder_id) ||
        !read(*it, "replace", f.replace) || !read(*it, "removes_rows", f.removes_rows) ||
        !read(*it, "library_key", f.library_key) || keys == it->end() || !keys->is_array())
      return fail("folder malformed");
    for (const auto& k : *keys) {
      if (!k.is_string()) return fail("folder malformed");
      f.thumb_keys.push_back(k.get<std::string>());
    }
    r.folder = std::move(f);
  }
  return r;
}

fs::path op_record_folder(const fs::path& app_data, const std::string& library_id) {
  return app_data / "file-operations" / library_id;
}

// Readies a record without writing it, for operations that still have details to add, such as the
// sidecars' temporaries. The random name keeps simultaneous operations apart.
Result<OperationRecord> OperationRecord::prepare(const fs::path& app_data, OpRecord record) {
  const fs::path folder = op_record_folder(app_data, record.library_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  OperationRecord out;
  out.record_ = std::move(record);
  out.path_ = folder / (platform::random_uuid_v4() + ".json");
  return out;
}

Result<OperationRecord> OperationRecord::begin(const fs::path& app_data, OpRecord record) {
  VYX_TRY(OperationRecord out, prepare(app_data, std::move(record)));
  VYX_TRY_STATUS(out.rewrite());
  return out;
}

Status OperationRecord::rewrite() {
  platform::AtomicWriteOptions options;
  options.durable = false;  // a record guards against a killed process; flushing it would not pay
  return platform::atomic_write(path_, op_record_text(record_), options);
}

Status OperationRecord::set_phase(std::string phase) {
  record_.phase = std::move(phase);
  return rewrite();
}

// The ordinary end of an operation, whether it succeeded or was undone. A killed process never
// gets here, and that is what leaves a record for the next start.
OperationRecord::~OperationRecord() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Emptying the other's path is essential: its destructor would otherwise delete the file that now
// belongs to this object.
OperationRecord::OperationRecord(OperationRecord&& other) noexcept
    : path_(std::exchange(other.path_, {})), record_(std::move(other.record_)) {}

// The file of the record held until now is deleted first. Without the self-check, an object
// assigned to itself would delete its own file.
OperationRecord& OperationRecord::operator=(OperationRecord&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
    record_ = std::move(other.record_);
  }
  return *this;
}

namespace {

// The entry at `p` is the file `identity` names (device and inode; links not followed).
bool holds(const fs::path& p, const SourceIdentity& identity) {
  // Stricter than is_same_entry: a rename keeps the inode, so a copy does not count, while a file
  // edited in place since still does.
  if (p.empty()) return false;
  auto now = identity_of(p);
  return now && now->device == identity.device && now->inode == identity.inode;
}

// Whether the operation's transaction committed: read from its rows, else from its phase.
// None when the rows disagree (some before, some after, some elsewhere).
std::optional<bool> committed(const OpRecord& r, const RowLookup& rows, std::string& why) {
  if (r.rows.empty()) return r.phase == "committed";
  int before = 0, after = 0;
  for (const auto& row : r.rows) {
    // A failed lookup is not a missing row: it leaves the question open.
    auto place = rows(row.id);
    if (!place) {
      why = place.error();
      return std::nullopt;
    }
    // For a row to be removed, absence is the sign of the commit; for others it is the recorded
    // new place. A row whose two places are equal counts as after, since that is tested first.
    if (row.removed ? !*place : (*place && **place == row.after)) ++after;
    else if (*place && **place == row.before) ++before;
  }
  // Three rows at their new places mean committed, three at the old ones mean not; two and one, or
  // a row somewhere else, give no answer.
  if (after == static_cast<int>(r.rows.size())) return true;
  if (before == static_cast<int>(r.rows.size())) return false;
  why = "its rows are neither all before nor all after the operation";
  return std::nullopt;
}

// Completes a committed operation by clearing what it left. An error does not stop the loop, and
// the first one is returned so that the record is kept. Paths already gone are passed over, so a
// later run can do the rest.
Status finish(const platform::FileSteps& steps, const OpRecord& r) {
  Status result = ok();
  auto remove = [&](const fs::path& p) {
    if (!present(p)) return;
    if (auto s = steps.remove_tree(p); !s && result) result = fail(s.error());
  };
  for (const auto& s : r.steps) {
    if (is_rename_kind(r.kind)) {
      // A renamed file is the user's only copy: rolled forward, never removed.
      if (holds(s.staging, s.identity))
        if (auto f = steps.rename(s.staging, s.target); !f && result) result = fail(f.error().text);
      continue;
    }
    remove(s.staging);
    // The new file is whole on disk before its only other version goes.
    if (present(s.backup) && present(s.target)) (void)steps.flush_file(s.target);
    remove(s.backup);
  }
  for (const auto& x : r.xmp) {
    remove(x.temp);
    for (const fs::path& dir : {x.target.parent_path(), x.temp.parent_path()}) remove(xmp_crossing_staging(x.temp, dir / "x"));
  }
  return result;
}

bool folder_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Brings one transfer back from the point it reached. The staging entry goes first, then a moved
// file returns or a surplus copy is deleted, and last the replaced target gets its name back. What
// is found on disk decides, as the record does not say how far the step got.
Status undo_step(const platform::FileSteps& steps, const RecordedStep& s) {
  auto failed = [](const platform::FsError& e) { return fail(e.text); };
  if (present(s.staging))
    if (auto r = steps.remove_tree(s.staging); !r) return failed(r.error());
  const bool at_source = present(s.source);
  const auto there = identity_of(s.target);
  // The source itself, renamed; or a copy of it that got the name. A step that replaces keeps
  // the previous target aside first, so before that backup exists the target is not ours.
  const bool renamed = there && there->device == s.identity.device && there->inode == s.identity.inode;
  // Say a step replaces a target that equals the source in size and time. Until the backup exists,
  // that target is the earlier file, and taking it for the copy would delete it. A second undo is
  // covered too: once the backup is back at the target's name, the target is left alone.
  const bool copied = there && !renamed && is_same_entry(s.target, s.identity) && (s.backup.empty() || present(s.backup));
  if (s.op == RecordedStep::Op::move && !at_source) {
    if (renamed || copied) {
      auto back = steps.move(s.target, s.source);
      if (!back && back.error().kind == platform::FsErrorKind::cross_device && folder_at(s.target)) {
        // A tree crosses file systems only as a copy.
        if (auto r = steps.copy_tree(s.target, s.source, platform::ExistingEntry::keep); !r) return failed(r.error());
        // Removed only after the copy back has succeeded; until then the target may be the only
        // full tree.
        if (auto r = steps.remove_tree(s.target); !r) return failed(r.error());
      } else if (!back) {
        return failed(back.error());
      }
    } else {
      return failf("neither {} nor its moved file is there", utils::path_text(s.source));
    }
  } else if (at_source && copied) {
    // A moved tree whose source was being removed gets back what it lost before the copy goes.
    if (s.op == RecordedStep::Op::move && folder_at(s.target))
      if (auto r = steps.copy_tree(s.target, s.source, platform::ExistingEntry::keep); !r) return failed(r.error());
    // Reached only with the source present, so the deleted copy is not the last one.
    if (auto r = steps.remove_tree(s.target); !r) return failed(r.error());
  }
  // The earlier target returns only to a free name; a rename onto an occupied one could overwrite
  // what is there.
  if (present(s.backup) && !present(s.target))
    if (auto r = steps.rename(s.backup, s.target); !r) return failed(r.error());
  return ok();
}

Status undo_xmp(const platform::FileSteps& steps, const RecordedXmp& x) {
  auto failed = [](const platform::FsError& e) { return fail(e.text); };
  // A crossing between the temporary and the target stages beside whichever it went to.
  for (const fs::path& dir : {x.target.parent_path(), x.temp.parent_path()})
    if (const fs::path staged = xmp_crossing_staging(x.temp, dir / "x"); present(staged))
      if (auto r = steps.remove_file(staged); !r) return failed(r.error());
  if (x.copy) {
    // The temporary is the operation's own and goes in any case. The target goes only when its
    // size is the recorded one: with 2,048 recorded, a file of 3,000 bytes is taken for another
    // and stays.
    for (const fs::path* p : {&x.target, &x.temp})
      if (present(*p) && (p == &x.temp || identity_of(*p)->size == x.size))
        if (auto r = steps.remove_file(*p); !r) return failed(r.error());
    return ok();
  }
  if (!present(x.source)) {
    if (present(x.temp) && present(x.target) && identity_of(x.target)->size == x.size)
      // The target is the copy a crossing made before the temporary went: the copy goes.
      if (auto r = steps.remove_file(x.target); !r) return failed(r.error());
    // The temporary is preferred: a target beside it is the crossing's copy or some other file.
    const fs::path& from = present(x.temp) ? x.temp : x.target;
    if (present(from))
      if (auto r = steps.move(from, x.source); !r) return failed(r.error());
  }
  return ok();
}

// Renames back by identity: every target that holds its file to the temporary name (or to the
// source when the step went directly), then every temporary to its source, newest step first.
Status undo_renames(const platform::FileSteps& steps, const OpRecord& r) {
  // Two passes, because names can be exchanged: after a.jpg became b.jpg and b.jpg became a.jpg,
  // putting either back directly would overwrite the other. The first pass clears both names into
  // the temporaries, the second gives each file its source name. The inode test leaves alone other
  // files that have one of these names.
  Status result = ok();
  auto step = [&](const fs::path& from, const fs::path& to) {
    if (auto f = steps.rename(from, to); !f && result) result = fail(f.error().text);
  };
  for (auto s = r.steps.rbegin(); s != r.steps.rend(); ++s)
    if (s->target != s->source && holds(s->target, s->identity)) step(s->target, s->staging.empty() ? s->source : s->staging);
  for (auto s = r.steps.rbegin(); s != r.steps.rend(); ++s)
    if (holds(s->staging, s->identity)) step(s->staging, s->source);
  // Checks the outcome itself, so a file that was nowhere to be found is reported even if no
  // rename failed.
  for (const auto& s : r.steps)
    if (!holds(s.source, s.identity) && result)
      result = failf("neither {} nor its renamed file is there", utils::path_text(s.source));
  return result;
}

Status undo(const platform::FileSteps& steps, const OpRecord& r) {
  if (is_rename_kind(r.kind)) {
    Status result = undo_renames(steps, r);
    for (const auto& x : r.xmp)
      if (auto u = undo_xmp(steps, x); !u && result) result = u;
    return result;
  }
  // The main file (the last step) first, then its companions in the order they moved.
  std::vector<const RecordedStep*> order;
  // Relies on the order of record_steps: {companion 1, companion 2, main} is undone as main,
  // companion 1, companion 2. Writing i + 1 < size() avoids subtracting from an unsigned zero when
  // there are no steps.
  if (!r.steps.empty()) order.push_back(&r.steps.back());
  for (std::size_t i = 0; i + 1 < r.steps.size(); ++i) order.push_back(&r.steps[i]);
  Status result = ok();
  for (const auto* s : order)
    if (auto u = undo_step(steps, *s); !u && result) result = u;
  for (const auto& x : r.xmp)
    if (auto u = undo_xmp(steps, x); !u && result) result = u;
  return result;
}

// A deletion goes forward: every listed file that is gone loses its row, unless the row was
// given to another file meanwhile (its name differs from the recorded path's).
Status roll_forward_deletion(const OpRecord& r, const RowLookup& rows, const RowRemover& remove_rows) {
  // A file still on disk keeps its row, as its deletion was never reached. If ids 4, 5 and 6 were
  // listed and the process died after two files, rows 4 and 5 go and 6 stays.
  std::vector<std::int64_t> gone;
  for (const auto& d : r.deletes) {
    if (d.id <= 0 || present(d.path)) continue;
    VYX_TRY(std::optional<RowPlace> place, rows(d.id));
    if (place && place->name == d.path.filename().string()) gone.push_back(d.id);
  }
  if (gone.empty()) return ok();
  if (!remove_rows) return fail("its rows cannot be removed here");
  return remove_rows(gone);
}

}  // namespace

// Makes the local finish() callable from elsewhere. The caller has to know that the operation
// committed and that the paths are sound, as neither is checked here.
Status finish_recorded_steps(const platform::FileSteps& steps, const OpRecord& record) { return finish(steps, record); }

Status undo_recorded_step(const platform::FileSteps& steps, const RecordedStep& step) { return undo_step(steps, step); }

// Goes through the leftover records of one library. Each is read, parsed and checked, then routed
// by kind; its file is deleted only after the work succeeded. A record that fails is reported and
// left, and the next one still gets its turn.
RecoveryReport recover_file_operations(const platform::FileSteps& steps, const fs::path& app_data,
                                       const std::string& library_id, const RowLookup& rows,
                                       const RowRemover& remove_rows) {
  RecoveryReport report;
  const fs::path folder = op_record_folder(app_data, library_id);
  std::vector<fs::path> records;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* d = ::readdir(dir)) {
      const fs::path p = folder / d->d_name;
      if (p.extension() == ".json" && !is_hidden_name(p, ".")) records.push_back(p);
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting makes runs repeatable. The names are random, so this is not
  // the order in which operations began.
  std::sort(records.begin(), records.end());
  auto keep = [&](const fs::path& p, const std::string& why) {
    ++report.kept;
    report.messages.push_back(fmt::format("File operation record could not be recovered: {}: {}", p.string(), why));
    diag::err("{}", report.messages.back());
  };
  for (const auto& p : records) {
    std::string text;
    {
      std::FILE* f = std::fopen(p.c_str(), "rb");
      if (!f) {
        keep(p, platform::last_sys_error().message);
        continue;
      }
      char buf[1 << 14];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
      std::fclose(f);
    }
    auto record = parse_op_record(text);
    if (!record) {
      keep(p, record.error());
      continue;
    }
    // Parsing proves only the shape. This test has to stand before the branches below, since they
    // act on the recorded paths.
    if (auto problem = record_problem(*record)) {
      keep(p, *problem);
      continue;
    }
    if (is_folder_kind(record->kind)) {
      auto recovered = recover_folder_operation(steps, *record);
      if (!recovered) {
        keep(p, recovered.error());
        continue;
      }
      ::unlink(p.c_str());
      ++(recovered->undone ? report.undone : report.finished);
      continue;
    }
    if (record->kind == "delete") {
      // Deleted files cannot be brought back from the record, so a deletion is only completed and
      // counts as finished.
      if (auto s = roll_forward_deletion(*record, rows, remove_rows); !s) {
        keep(p, s.error());
        continue;
      }
      ::unlink(p.c_str());
      ++report.finished;
      continue;
    }
    std::string why;
    // Without an answer no file is touched: finishing could delete backups still needed, and
    // undoing could contradict rows already changed.
    auto done = committed(*record, rows, why);
    if (!done) {
      keep(p, why);
      continue;
    }
    Status s = *done ? finish(steps, *record) : undo(steps, *record);
    if (!s) {
      keep(p, s.error());
      continue;
    }
    ::unlink(p.c_str());
    ++(*done ? report.finished : report.undone);
  }
  return report;
}

}  // namespace vyx::fileops
