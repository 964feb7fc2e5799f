#include "t_sqlite/local_time_sql.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "t_sqlite/query/local_dates.hpp"

namespace vyx::db {
namespace {

// SQLite asks the C library directly for the moments from 1970-01-01 00:00 to 2038-01-18 00:00
// UTC and maps every other one onto a year in between first. Only the direct range is computed
// here; the rest is left to SQLite.
constexpr std::int64_t kDirectLast = 2147385600;

// The wall clock minus UTC at `t`, in seconds, as SQLite derives it: the broken-down local time
// read back as if it were UTC (so a leap second or an odd offset counts exactly as there).
std::optional<std::int64_t> libc_offset(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  const std::int64_t local = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                             static_cast<unsigned>(tm.tm_mday)) *
                                 86400 +
                             tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
  return local - t;
}

}  // namespace

// The types LocalPeriodStarts::State holds live in a named namespace: a member of a class with
// linkage may not hold a type of an unnamed one once this file is compiled inside a larger unit.
namespace local_clock {

// UTC offsets per 15-minute bucket of the direct range, filled on first use and shared by every
// thread (a slot is written with the same value by whoever gets there first). A bucket whose first
// and last second have the same offset is taken to have it throughout: no zone changes its clock
// twice within a quarter of an hour. Buckets with a change inside ask the C library each time.
class OffsetCache {
 public:
  OffsetCache() : pages_(new std::atomic<Page*>[kPages]) {
    for (std::size_t i = 0; i < kPages; ++i) pages_[i].store(nullptr, std::memory_order_relaxed);
  }
  ~OffsetCache() {
    for (std::size_t i = 0; i < kPages; ++i) delete pages_[i].load(std::memory_order_relaxed);
  }
  OffsetCache(const OffsetCache&) = delete;
  OffsetCache& operator=(const OffsetCache&) = delete;

  // None outside the direct range or when the C library has no answer.
  std::optional<std::int64_t> offset(std::int64_t t) const {
    if (t < 0 || t > kDirectLast) return std::nullopt;
    const std::int32_t v = bucket_offset(t / kBucketSeconds);
    if (v == kMixed) return libc_offset(t);
    return v;
  }

  // The moments around `t` that this cache gives one offset: its bucket, when the clock does
  // not change inside it, up to the end of the direct range.
  struct Stretch {
    std::int64_t first = 0, last = 0, offset = 0;
  };
  std::optional<Stretch> stretch(std::int64_t t) const {
    if (t < 0 || t > kDirectLast) return std::nullopt;
    const std::int64_t bucket = t / kBucketSeconds;
    const std::int32_t v = bucket_offset(bucket);
    if (v == kMixed) return std::nullopt;
    return Stretch{bucket * kBucketSeconds, std::min(bucket * kBucketSeconds + kBucketSeconds - 1, kDirectLast), v};
  }

 private:
  static constexpr std::int64_t kBucketSeconds = 900;
  static constexpr std::int64_t kPerPage = 96;  // one UTC day
  static constexpr std::size_t kPages = static_cast<std::size_t>(kDirectLast / kBucketSeconds / kPerPage + 1);
  static constexpr std::int32_t kUnknown = INT32_MIN;
  static constexpr std::int32_t kMixed = INT32_MIN + 1;

  std::int32_t bucket_offset(std::int64_t bucket) const {
    std::atomic<std::int32_t>& slot = page(static_cast<std::size_t>(bucket / kPerPage))
                                          .slots[static_cast<std::size_t>(bucket % kPerPage)];
    std::int32_t v = slot.load(std::memory_order_relaxed);
    if (v == kUnknown) {
      const auto first = libc_offset(bucket * kBucketSeconds);
      const auto last = libc_offset(bucket * kBucketSeconds + kBucketSeconds - 1);
      v = first && last && *first == *last ? static_cast<std::int32_t>(*first) : kMixed;
      slot.store(v, std::memory_order_relaxed);
    }
    return v;
  }

  struct Page {
    std::array<std::atomic<std::int32_t>, kPerPage> slots;
    Page() {
      for (auto& s : slots) s.store(kUnknown, std::memory_order_relaxed);
    }
  };

  Page& page(std::size_t i) const {
    Page* p = pages_[i].load(std::memory_order_acquire);
    if (p) return *p;
    auto fresh = std::make_unique<Page>();
    if (pages_[i].compare_exchange_strong(p, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
    return *p;  // another thread was first
  }

  std::unique_ptr<std::atomic<Page*>[]> pages_;
};

// The cache belongs to one time zone. The zone is recognised by TZ and by the offsets at a few
// moments, so that a zone the C library has re-read (after tzset) starts a fresh cache even when
// TZ itself did not change.
struct Zone {
  std::string fingerprint;
  OffsetCache offsets;
};

}  // namespace local_clock

namespace {

using local_clock::OffsetCache;
using local_clock::Zone;

std::string zone_fingerprint() {
  const char* tz = std::getenv("TZ");
  std::string fp = tz ? fmt::format("TZ={}", tz) : std::string("no TZ");
  for (std::int64_t probe : {15552000LL, 946684800LL, 962409600LL, 1609459200LL, 1625097600LL, 2140000000LL}) {
    const auto o = libc_offset(probe);
    fp += o ? fmt::format(" {}", *o) : std::string(" -");
  }
  return fp;
}

std::shared_ptr<const Zone> current_zone() {
  static std::mutex mu;
  static auto* current = new std::shared_ptr<const Zone>;  // lives until the process ends
  std::string fp = zone_fingerprint();
  std::lock_guard lock(mu);
  if (!*current || (*current)->fingerprint != fp) {
    auto z = std::make_shared<Zone>();
    z->fingerprint = std::move(fp);
    *current = std::move(z);
  }
  return *current;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

std::optional<LocalDate> local_day(const OffsetCache& c, std::int64_t t) {
  const auto off = c.offset(t);
  if (!off) return std::nullopt;
  return civil_from_days(floor_div(t + *off, 86400));
}

// The moment of a local wall-clock time, found the way SQLite's 'utc' modifier finds it: start
// from the wall clock read as UTC and correct by the error of the guess, at most four times. In
// a gap (a skipped midnight) the guesses swing across it and the last one stands, as there.
std::optional<std::int64_t> utc_of_local(const OffsetCache& c, std::int64_t wall) {
  std::int64_t guess = wall;
  std::int64_t err = 0;
  int count = 0;
  do {
    guess -= err;
    const auto off = c.offset(guess);
    if (!off) return std::nullopt;
    err = guess + *off - wall;
  } while (err != 0 && count++ < 3);
  return guess;
}

// A non-negative number with leading zeros up to `width` digits, as printf's "%0*d" writes it.
void append_padded(std::string& out, int v, int width) {
  char buf[12];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  for (auto n = end - buf; n < width; ++n) out += '0';
  out.append(buf, end);
}

std::optional<std::string> format_local(const OffsetCache& c, std::string_view format, std::int64_t t) {
  const auto d = local_day(c, t);
  if (!d) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i == format.size()) return std::nullopt;
    switch (format[i]) {
      case 'Y':
        append_padded(out, d->year, 4);
        break;
      case 'm':
        append_padded(out, d->month, 2);
        break;
      case 'd':
        append_padded(out, d->day, 2);
        break;
      case '%':
        out += '%';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

namespace local_clock {

// What one run of a statement keeps between rows: its zone, the last local midnight it turned
// into a moment, and the stretch of moments known to share the last period start found (the
// files of one day mostly come one after another, a minute or two apart).
struct StatementState {
  explicit StatementState(std::shared_ptr<const Zone> z) : zone(std::move(z)) {}
  std::shared_ptr<const Zone> zone;
  std::int64_t last_wall = INT64_MIN;
  std::optional<std::int64_t> last_start;
  // The period start of the last local day asked for: a walk that is not in time order still
  // meets the files of one day one after another (a folder's files), each a bucket or more apart.
  std::int64_t last_day = INT64_MIN;
  LocalPeriod last_day_period = LocalPeriod::Day;
  std::optional<std::int64_t> last_day_start;
  // Moments from `known_first` to `known_last` have the period start `known_start`: each lies in
  // a bucket of one offset and on the same local day as the others.
  std::int64_t known_first = 1, known_last = 0;
  std::int64_t known_start = 0;
  LocalPeriod known_period = LocalPeriod::Day;
};

}  // namespace local_clock

namespace {

using local_clock::StatementState;

// Adds the moments of `t`'s bucket that fall on its local day to the state's known stretch of
// `start`: they join the stretch when they touch it, else they replace it.
void remember_stretch(const OffsetCache& c, std::int64_t t, LocalPeriod period, std::int64_t start,
                      StatementState& state) {
  const auto s = c.stretch(t);
  if (!s) return;
  const std::int64_t day = floor_div(t + s->offset, 86400);
  const std::int64_t first = std::max(s->first, day * 86400 - s->offset);
  const std::int64_t last = std::min(s->last, day * 86400 + 86399 - s->offset);
  const bool touches = state.known_first <= state.known_last && state.known_start == start &&
                       state.known_period == period && first <= state.known_last + 1 &&
                       last + 1 >= state.known_first;
  if (touches) {
    state.known_first = std::min(state.known_first, first);
    state.known_last = std::max(state.known_last, last);
  } else {
    state.known_first = first;
    state.known_last = last;
    state.known_start = start;
    state.known_period = period;
  }
}

std::optional<std::int64_t> period_start(const OffsetCache& c, std::int64_t t, LocalPeriod period,
                                         StatementState* state = nullptr) {
  if (state && t >= state->known_first && t <= state->known_last && state->known_period == period)
    return state->known_start;
  const auto off = c.offset(t);
  if (!off) return std::nullopt;
  const std::int64_t day = floor_div(t + *off, 86400);
  std::optional<std::int64_t> start;
  if (state && state->last_day == day && state->last_day_period == period) {
    start = state->last_day_start;
  } else {
    std::int64_t wall = day * 86400;
    if (period != LocalPeriod::Day) {
      LocalDate d = civil_from_days(day);
      d.day = 1;
      if (period == LocalPeriod::Year) d.month = 1;
      wall = days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) * 86400;
    }
    if (state && state->last_wall == wall) {
      start = state->last_start;
    } else {
      start = utc_of_local(c, wall);
      if (state) {
        state->last_wall = wall;
        state->last_start = start;
      }
    }
    if (state) {
      state->last_day = day;
      state->last_day_period = period;
      state->last_day_start = start;
    }
  }
  if (state && start) remember_stretch(c, t, period, *start, *state);
  return start;
}

// The state for this call: held by the statement on its constant argument, so that the zone is
// looked up once per statement run rather than once per row.
template <class F>
void with_state(sqlite3_context* ctx, int constant_arg, F&& body) {
  if (auto* held = static_cast<StatementState*>(sqlite3_get_auxdata(ctx, constant_arg))) {
    body(*held);
    return;
  }
  auto* fresh = new StatementState{current_zone()};
  const std::shared_ptr<const Zone> zone = fresh->zone;  // alive even if SQLite drops `fresh` at once
  sqlite3_set_auxdata(ctx, constant_arg, fresh, [](void* p) { delete static_cast<StatementState*>(p); });
  StatementState local{zone};
  body(local);
}

void result_text(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void sql_local_strftime(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* f = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view format(f, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  const std::int64_t t = sqlite3_value_int64(argv[1]);
  with_state(ctx, 0, [&](StatementState& state) {
    if (const auto s = format_local(state.zone->offsets, format, t))
      result_text(ctx, *s);
    else
      sqlite3_result_null(ctx);
  });
}

void sql_local_period_start(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::int64_t unit = sqlite3_value_int64(argv[1]);
  if (unit < 0 || unit > 2) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::int64_t t = sqlite3_value_int64(argv[0]);
  with_state(ctx, 1, [&](StatementState& state) {
    if (const auto s = period_start(state.zone->offsets, t, static_cast<LocalPeriod>(unit), &state)) {
      char buf[24];
      const auto end = std::to_chars(buf, buf + sizeof buf, *s).ptr;
      sqlite3_result_text(ctx, buf, static_cast<int>(end - buf), SQLITE_TRANSIENT);
    } else {
      sqlite3_result_null(ctx);
    }
  });
}

std::string sql_literal(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

}  // namespace

Status install_local_time_functions(const sqlite::Connection& conn) {
  struct Fn {
    const char* name;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  for (const Fn& f : {Fn{"vyx_local_strftime", sql_local_strftime}, Fn{"vyx_local_period_start", sql_local_period_start}}) {
    const int rc = sqlite3_create_function_v2(conn.get(), f.name, 2, SQLITE_UTF8, nullptr, f.fn, nullptr, nullptr,
                                              nullptr);
    if (rc != SQLITE_OK) return failf("Failed to add the SQL function {}: {}", f.name, sqlite3_errstr(rc));
  }
  return ok();
}

std::string local_strftime_sql(std::string_view format, std::string_view column) {
  const std::string f = sql_literal(format);
  return fmt::format("COALESCE(vyx_local_strftime({0}, {1}), strftime({0}, {1}, 'unixepoch', 'localtime'))", f, column);
}

std::string local_period_start_sql(std::string_view column, LocalPeriod period) {
  const std::string_view modifier = period == LocalPeriod::Month  ? ", 'start of month'"
                                    : period == LocalPeriod::Year ? ", 'start of year'"
                                                                  : "";
  return fmt::format(
      "COALESCE(vyx_local_period_start({0}, {1}), strftime('%s', date({0}, 'unixepoch', 'localtime'{2}), 'utc'))",
      column, static_cast<int>(period), modifier);
}

std::optional<std::string> local_strftime(std::string_view format, std::int64_t unix_seconds) {
  return format_local(current_zone()->offsets, format, unix_seconds);
}

std::optional<std::int64_t> local_period_start(std::int64_t unix_seconds, LocalPeriod period) {
  return period_start(current_zone()->offsets, unix_seconds, period);
}

struct LocalPeriodStarts::State {
  StatementState run;
};

LocalPeriodStarts::LocalPeriodStarts(LocalPeriod period)
    : period_(period), state_(new State{StatementState{current_zone()}}) {}
LocalPeriodStarts::~LocalPeriodStarts() = default;

std::optional<std::int64_t> LocalPeriodStarts::look_up(std::int64_t unix_seconds) {
  StatementState& run = state_->run;
  const auto start = period_start(run.zone->offsets, unix_seconds, period_, &run);
  // Only this object asks with this state, and always for its own period, so the stretch stays
  // the state's until the next look-up.
  if (run.known_period == period_) {
    known_first_ = run.known_first;
    known_last_ = run.known_last;
    known_start_ = run.known_start;
  } else {
    known_first_ = 1;
    known_last_ = 0;
  }
  return start;
}

struct LocalDays::State {
  std::shared_ptr<const Zone> zone;
};

LocalDays::LocalDays() : state_(new State{current_zone()}) {}
LocalDays::~LocalDays() = default;

std::optional<std::int64_t> LocalDays::of(std::int64_t unix_seconds) const {
  const auto off = state_->zone->offsets.offset(unix_seconds);
  if (!off) return std::nullopt;
  return floor_div(unix_seconds + *off, 86400);
}

std::string LocalDays::text(std::int64_t day) {
  const LocalDate d = civil_from_days(day);
  std::string out;
  out.reserve(10);
  append_padded(out, d.year, 4);
  out += '-';
  append_padded(out, d.month, 2);
  out += '-';
  append_padded(out, d.day, 2);
  return out;
}

}  // namespace vyx::db
