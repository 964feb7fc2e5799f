#include "t_sqlite/row_fold.hpp"

#include <fmt/format.h>

#include <exception>

namespace vyx::sqlite {
namespace {

// The type name SQLite checks when the fold reads back the pointer bound to it.
constexpr const char* kFoldState = "vyx-row-fold";
constexpr const char* kStopped = "the walk was stopped";

struct FoldState {
  void* self = nullptr;
  RowVisit visit = nullptr;
  bool stopped = false;
  std::exception_ptr thrown;
};

void fold_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* state = static_cast<FoldState*>(sqlite3_value_pointer(argv[0], kFoldState));
  if (!state) {
    sqlite3_result_error(ctx, "vyx_fold was run without its walk", -1);
    return;
  }
  // An error result ends the statement at this row: nothing more is scanned.
  try {
    if (state->visit(state->self, argv + 1)) return;
  } catch (...) {
    state->thrown = std::current_exception();
  }
  state->stopped = true;
  sqlite3_result_error(ctx, kStopped, -1);
}

void fold_final(sqlite3_context* ctx) { sqlite3_result_null(ctx); }

}  // namespace

Status install_row_fold(const Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.get(), "vyx_fold", -1, SQLITE_UTF8, nullptr, nullptr, fold_step,
                                            fold_final, nullptr);
  if (rc != SQLITE_OK) return failf("Failed to add the SQL function vyx_fold: {}", sqlite3_errstr(rc));
  return ok();
}

std::string row_fold_sql(std::string_view select_sql, int columns, int params) {
  // The rows are named by a common table expression, which SQLite reads as the scan itself;
  // written first, it keeps the numbers of its anonymous parameters.
  std::string names, args;
  for (int i = 0; i < columns; ++i) {
    fmt::format_to(std::back_inserter(names), "{}c{}", i ? ", " : "", i);
    fmt::format_to(std::back_inserter(args), ", c{}", i);
  }
  return fmt::format("WITH fold_rows({}) AS ({}) SELECT vyx_fold(?{}{}) FROM fold_rows", names, select_sql,
                     params + 1, args);
}

Result<bool> run_row_fold(Statement& st, int params, void* self, RowVisit visit) {
  FoldState state;
  state.self = self;
  state.visit = visit;
  if (sqlite3_bind_parameter_count(st.get()) != params + 1) return fail("a row fold with parameters of its own");
  if (const int rc = sqlite3_bind_pointer(st.get(), params + 1, &state, kFoldState, nullptr); rc != SQLITE_OK)
    return failf("Failed to bind the row fold: {}", sqlite3_errstr(rc));
  auto stepped = st.step();
  // The statement must not keep a pointer to this frame's state.
  sqlite3_reset(st.get());
  sqlite3_clear_bindings(st.get());
  if (state.thrown) std::rethrow_exception(state.thrown);
  if (state.stopped) return false;
  if (!stepped) return std::unexpected(std::move(stepped).error());
  return true;
}

}  // namespace vyx::sqlite
