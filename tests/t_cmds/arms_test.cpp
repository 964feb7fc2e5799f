// The three ways a command runs and the one-answer guarantee: at-once calls answer before the
// handler returns, tasks answer later and independently, jobs read their arguments first, and a
// call is answered exactly once whatever its body does.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "t_cmds/bodies.hpp"
#include "t_cmds/states/all_states.hpp"
#include "t_cmds/test_transport.hpp"

using namespace vyx::cmds;
using vyx::Result;
using Json = vyx::json::Value;

// Both bodies are registered with the same `on`, so how a command runs depends on the command and
// not on the registration. The manual transport holds queued work until `run_all`, which lets the
// test look at a call between its arrival and its task.
TEST(Arms, AtOnceAnswersBeforeTheHandlerReturnsAndTasksOnlyWhenTheyRun) {
  Bodies b;
  b.on("get_album", [](Call& call, std::int64_t id) { return id + 1; });               // at once
  b.on("get_library_info", [](Call& call, std::string id) { return "info " + id; });  // task
  TestTransport t(b, TestTransport::Manual);

  // The key comes from the command's table and is matched to the body's parameter by place:
  // `albumId` 41 arrives as `id`, and 41 + 1 is written as the JSON text 42.
  Pending at_once = t.invoke("get_album", {{"albumId", 41}});
  // This has to be an ASSERT, because the next line dereferences `now()` and needs an answer to be
  // there.
  ASSERT_TRUE(at_once.answered());
  EXPECT_EQ(at_once.now()->json, "42");

  Pending task = t.invoke("get_library_info", {{"id", "x"}});
  EXPECT_FALSE(task.answered());
  // Even its argument errors wait for the task: the handler reads nothing of a task call.
  Pending bad = t.invoke("get_library_info", Json::object());
  EXPECT_FALSE(bad.answered());
  // The good and the bad task call are both waiting. The at-once call left nothing in the queue.
  EXPECT_EQ(t.manual().pending(), 2u);

  // `run_all` returns how many pieces of work it ran, so 2 shows that the bad call ran as a task
  // too.
  EXPECT_EQ(t.manual().run_all(), 2u);
  EXPECT_EQ(task.now()->json, "\"info x\"");
  // The text has two parts: the wrapper naming key and command, then the reader's own reason after
  // the colon.
  EXPECT_EQ(bad.now()->error(),
            "invalid args `id` for command `get_library_info`: command get_library_info missing required key id");
  EXPECT_EQ(task.answer_count(), 1u);
  EXPECT_EQ(bad.answer_count(), 1u);
}

TEST(Arms, TwoTasksInFlightAreAnsweredIndependently) {
  // The first call waits until the second has been answered: they must run in parallel and
  // each get its own answer.
  std::promise<void> second_answered;
  // The body must be copyable, so it captures a shared future. A plain future could not be copied
  // or waited on by more than one holder.
  std::shared_future<void> gate = second_answered.get_future().share();
  Bodies b;
  b.on("get_library_info", [gate](Call&, std::string id) -> Result<std::string> {
    // Only the call with id "first" waits. The limit of 20 seconds turns a runner that works one
    // task at a time into a failed answer instead of a test that hangs.
    if (id == "first" && gate.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return vyx::fail("the second call never finished");
    return "done " + id;
  });
  // Without `Manual` the tasks run by themselves, so the test can block in `wait` while they work.
  TestTransport t(b);
  Pending first = t.invoke("get_library_info", {{"id", "first"}});
  Pending second = t.invoke("get_library_info", {{"id", "second"}});
  EXPECT_EQ(second.wait().json, "\"done second\"");
  // The gate is still shut here, so an answered first call would mean that it gave up waiting or
  // received the other call's answer.
  EXPECT_FALSE(first.answered());
  second_answered.set_value();
  EXPECT_EQ(first.wait().json, "\"done first\"");
  EXPECT_EQ(first.answer_count(), 1u);
  EXPECT_EQ(second.answer_count(), 1u);
}

TEST(Arms, JobsReadTheirArgumentsOnTheCallingThreadAndAnswerAtOnce) {
  Bodies b;
  // The `State` parameters are supplied by the command layer and are not read from the call. Only
  // `eps` comes from the JSON, under the key `clusterEpsilon`, and being optional it may be
  // missing.
  b.on("index_faces", [](Call& call, State<FaceState>, State<FaceIndexCancellation>, State<FaceIndexingStatus> status,
                         State<FaceIndexProgressState>, std::optional<float> eps) -> Result<std::nullptr_t> {
    // The check and the set of `running` happen under one lock. Otherwise two calls could both see
    // false and both start a job.
    std::lock_guard lock(status->mutex);
    if (status->running) return vyx::fail("Face indexing is already running");
    status->running = true;
    // The job is only queued here and the manual executor does not start it. The empty job also
    // leaves `running` true, which is what the second call runs into.
    call.executor().spawn("face index job", [] {});
    return nullptr;
  });
  TestTransport t(b, TestTransport::Manual);
  Pending first = t.invoke("index_faces", Json::object());
  ASSERT_TRUE(first.answered());
  // A body that succeeds with `nullptr` answers with JSON null, so the interface gets a value even
  // when there is nothing to report.
  EXPECT_EQ(first.now()->json, "null");
  Pending again = t.invoke("index_faces", {{"clusterEpsilon", 0.5}});
  ASSERT_TRUE(again.answered());
  EXPECT_EQ(again.now()->error(), "Face indexing is already running");
  // `running` is still true, yet the expected error is about the argument: arguments are read
  // before the body is entered, so its own check is not reached.
  Pending bad = t.invoke("index_faces", {{"clusterEpsilon", "wide"}});
  ASSERT_TRUE(bad.answered());
  // (The reader names the expected float type itself.)
  EXPECT_EQ(bad.now()->error().rfind(
                "invalid args `clusterEpsilon` for command `index_faces`: invalid type: string \"wide\", expected f", 0),
            0u)
      << bad.now()->error();
  // The second call was refused inside the body and the third before it, so neither got as far as
  // `spawn`.
  EXPECT_EQ(t.manual().pending(), 1u);  // one job started
}

TEST(Arms, EveryCallIsAnsweredExactlyOnce) {
  Bodies b;
  // Takes the reply and drops it.
  b.on("get_album", [](Call& call, std::int64_t) {
    // The responder is destroyed unanswered when the body returns, and that has to produce an
    // error answer. Without it the caller would wait for ever.
    Responder r = call.take_reply();
    return Later{};
  });
  // Says it answers later but never takes the reply.
  b.on("recount_album", [](Call&, std::int64_t) { return Later{}; });
  // Throws.
  b.on("get_library_state", [](Call&, std::string) -> std::string { throw std::runtime_error("boom"); });
  // Answers, then fails: the second answer is ignored.
  b.on("get_app_config", [](Call& call) -> vyx::Status {
    // `ok_text` takes finished JSON text, and the answer leaves while the body is still running.
    // The failure returned afterwards must neither replace it nor raise the answer count to 2.
    call.reply().ok_text("1");
    return vyx::fail("late");
  });
  // A task whose answer is lost with its task.
  b.on("get_library_info", [](Call&, std::string) { return 1; });
  // Manual running keeps the last call's task in the queue, so that it can be thrown away before
  // it starts.
  TestTransport t(b, TestTransport::Manual);

  struct Expect {
    Pending p;
    bool ok;
    // The expected JSON text when `ok` is true, otherwise the expected error message.
    std::string text;
  };
  // These four have their answers before `drop_all` is called. The thrown exception shows it: its
  // text is "task panicked: boom", while a dropped task would report that it ended without an
  // answer.
  std::vector<Expect> calls = {
      {t.invoke("get_album", {{"albumId", 1}}), false, "Command get_album ended without an answer"},
      {t.invoke("recount_album", {{"albumId", 1}}), false, "Command recount_album ended without an answer"},
      {t.invoke("get_library_state", {{"id", "x"}}), false, "task panicked: boom"},
      {t.invoke("get_app_config"), true, "1"},
  };
  Pending lost = t.invoke("get_library_info", {{"id", "x"}});
  // The queued task is destroyed without running, so its body never returns 1. The reply it held
  // still has to answer the call.
  t.manual().drop_all();
  calls.push_back({lost, false, "Command get_library_info ended without an answer"});

  for (auto& c : calls) {
    ASSERT_TRUE(c.p.answered());
    EXPECT_EQ(c.p.answer_count(), 1u);
    EXPECT_EQ(c.p.now()->ok, c.ok);
    EXPECT_EQ(c.ok ? c.p.now()->json : c.p.now()->error(), c.text);
  }
}

TEST(Arms, BlockingWorkAnswersTheCallWhenItEnds) {
  Bodies b;
  // The task ends as soon as it has handed over the blocking work. The call stays open until that
  // work returns, fails or throws.
  b.on("get_library_info", [](Call& call, std::string id) {
    // `id` is captured by value because the work runs after the body has returned and its
    // parameter is gone.
    return call.blocking([id]() -> Result<std::string> {
      if (id == "bad") return vyx::fail("Failed to open library DB: gone");
      if (id == "throw") throw std::runtime_error("worker died");
      return "info " + id;
    }, "Failed to join library info task: {}");
  });
  TestTransport t(b, TestTransport::Manual);
  Pending ok = t.invoke("get_library_info", {{"id", "x"}});
  Pending bad = t.invoke("get_library_info", {{"id", "bad"}});
  Pending thrown = t.invoke("get_library_info", {{"id", "throw"}});
  t.manual().run_all();  // the tasks, then the blocking work they queued
  EXPECT_EQ(ok.now()->json, "\"info x\"");
  EXPECT_EQ(bad.now()->error(), "Failed to open library DB: gone");
  // The join text wraps only a throw: "worker died" becomes "task panicked: worker died", which
  // then fills the `{}`. The returned failure above keeps its own text without a prefix.
  EXPECT_EQ(thrown.now()->error(), "Failed to join library info task: task panicked: worker died");
}

namespace {

// An error type with fields, to show that a body may fail with more than a message. The unnamed
// namespace keeps it from clashing with a type of the same name elsewhere.
struct CacheChangeError {
  std::string code, message;
};

}  // namespace

// The specialisation must stand before the first body that uses the type, since the compiler needs
// it when it instantiates the reading and writing code.
template <>
struct vyx::json::Record<CacheChangeError> {
  static constexpr std::string_view name = "CacheChangeError";
  static constexpr auto fields =
      std::make_tuple(required("code", &CacheChangeError::code), required("message", &CacheChangeError::message));
};

TEST(Arms, RepliesAreJsonNullOrOneErrorValue) {
  Bodies b;
  // The error half of the `expected` is a record, so the failed answer carries it as a JSON object
  // and is compared through `json`, not `error()`.
  b.on("get_thumbnail_cache_migration_count", [](Call&) -> std::expected<std::uint64_t, CacheChangeError> {
    return std::unexpected(CacheChangeError{"busy", "A move is running"});
  });
  b.on("get_db_storage_dir", [](Call&) { return std::string("\xff"); });  // not UTF-8: cannot be written
  b.on("get_package_info", [](Call&) {
    vyx::json::Ordered o;
    o["name"] = "Vyx";
    o["version"] = "0.4.1";
    return o;
  });
  b.on("is_database_corrupted", [](Call& call) {
    call.emit("albums-refreshed", {{"libraryId", "default"}}, "main");
    return false;
  });
  TestTransport t(b);
  Answer e = t.call("get_thumbnail_cache_migration_count");
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.json, R"({"code":"busy","message":"A move is running"})");
  Answer bad = t.call("get_db_storage_dir");
  EXPECT_FALSE(bad.ok);
  // Only a part of the message is fixed, and the whole answer is printed if it is not found. The
  // point is that a value that cannot be written becomes an error answer.
  EXPECT_NE(bad.error().find("invalid UTF-8"), std::string::npos) << bad.json;
  EXPECT_EQ(t.call("get_package_info").json, R"({"name":"Vyx","version":"0.4.1"})");
  EXPECT_EQ(t.call("is_database_corrupted").json, "false");
  auto events = t.recorded().events();
  // The size is asserted before indexing. It also shows that the three other calls recorded no
  // events.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "albums-refreshed");
  EXPECT_EQ(events[0].target, "main");
}

// Registration does not fail by itself: `on` collects each mismatch, and `problems` lists them in
// the order of registration.
TEST(Arms, BodiesWhoseParametersDoNotMatchTheTableAreRefused) {
  Bodies b;
  b.on("get_album", [](Call&, std::string) { return 1; });              // albumId is an i64
  b.on("set_album_cover", [](Call&, std::int64_t) { return 1; });       // one parameter short
  b.on("no_such_command", [](Call&) { return 1; });
  b.on("get_library_state", [](Call&, std::string) { return 1; });
  b.on("get_library_state", [](Call&, std::string) { return 2; });      // a second body
  auto problems = b.problems();
  // Five registrations give four problems, because the first body of `get_library_state` is a good
  // one.
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0], "get_album: parameters (string) do not match the table (i64)");
  EXPECT_EQ(problems[1], "set_album_cover: parameters (i64) do not match the table (i64, i64)");
  EXPECT_EQ(problems[2], "no_such_command: no command of that name");
  EXPECT_EQ(problems[3], "get_library_state: a second body");
  // A refused body is not used: the command still says it is not implemented.
  TestTransport t(b);
  // The argument fits the table, so the error can only be about the body having been refused.
  EXPECT_EQ(t.call("get_album", {{"albumId", 1}}).error(), "Command get_album is not implemented yet");
  // The answer is 1 and not 2: a refused second body leaves the first one in place.
  EXPECT_EQ(t.call("get_library_state", {{"id", "x"}}).json, "1");
}

// A task's ready answer is tried where the call arrives: what it gives answers at once and no
// task runs; when it gives nothing, cannot read its arguments or throws, the task runs as ever
// and answers (the argument error too, in its own text). Ready answers are for tasks only.
TEST(Arms, AReadyAnswerSparesTheTaskOnlyWhenItGivesOne) {
  Bodies b;
  b.on("get_library_info", [](Call&, std::string id) { return "task " + id; });
  // The body covers the three outcomes: a throw, a value, and `nullopt`, which leaves the call to
  // its task.
  b.on_ready("get_library_info", [](Call&, std::string id) -> std::optional<std::string> {
    if (id == "throws") throw std::runtime_error("ready failed");
    if (id == "ready") return "at once " + id;
    return std::nullopt;
  });
  b.on_ready("get_album", [](Call&, std::int64_t) { return std::optional<int>(1); });  // at once already
  b.on_ready("get_library_info", [](Call&, std::string) { return std::optional<int>(2); });
  // This one is both a further ready answer and has the wrong parameter type. The problem reported
  // is the type, so parameters are compared before duplicates are looked for.
  b.on_ready("get_library_info", [](Call&, std::int64_t) { return std::optional<int>(3); });
  const std::vector<std::string> problems = b.problems();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "get_album: a ready answer for a command that is not a task");
  EXPECT_EQ(problems[1], "get_library_info: a second ready answer");
  EXPECT_EQ(problems[2], "get_library_info: parameters (i64) do not match the table (string)");

  TestTransport t(b, TestTransport::Manual);
  struct Case {
    Json args;
    // Whether the call is answered before `run_all`, and so also whether its task stays out of the
    // queue.
    bool at_once;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{{"id", "ready"}}, true, "\"at once ready\""},
      {{{"id", "other"}}, false, "\"task other\""},
      {{{"id", "throws"}}, false, "\"task throws\""},
      {Json::object(), false,
       "\"invalid args `id` for command `get_library_info`: command get_library_info missing required key id\""},
  };
  for (const Case& c : cases) {
    Pending p = t.invoke("get_library_info", c.args);
    EXPECT_EQ(p.answered(), c.at_once) << c.args.dump();
    // Each round empties the queue before the next call, so the count is exactly 0 or 1 and is not
    // a running total.
    EXPECT_EQ(t.manual().pending(), c.at_once ? 0u : 1u) << c.args.dump();
    t.manual().run_all();
    EXPECT_EQ(p.answer_count(), 1u) << c.args.dump();
    // The answer is already there, so `wait` does not block. `json` is compared for the argument
    // error too, which is why its expected text is a quoted JSON string.
    EXPECT_EQ(p.wait().json, c.answer) << c.args.dump();
  }
}

TEST(ManagedStates, ElevenTypesWithTheirStartValues) {
  vyx::framework::StateRegistry states;
  register_default_states(states);
  int n = 0;
  // The callback is a template lambda called once for each state type. A type added to that list
  // without being registered fails on the null check, and the count below has to be raised.
  for_each_state_type([&]<class T>() {
    EXPECT_NE(states.try_get<T>(), nullptr) << T::type_name;
    ++n;
  });
  EXPECT_EQ(n, 11);
  EXPECT_EQ(states.try_get<StartupState>()->ai_status(), "not-initialized");
  EXPECT_FALSE(states.try_get<StartupState>()->startup_finished);
  // A state the application registered first is kept.
  auto mine = std::make_shared<AiState>();
  vyx::framework::StateRegistry again;
  again.manage(mine);
  register_default_states(again);
  // The shared pointers are compared, so this holds only if the very same object was kept. An
  // equal fresh state would fail.
  EXPECT_EQ(again.try_get<AiState>(), mine);
  EXPECT_EQ(vyx::json::dump(states.try_get<DedupState>()->status->value),
            R"({"state":"idle","processed":0,"total":0,"groups":0,"isScanning":false,"skipped":0})");
  EXPECT_EQ(vyx::json::dump(states.try_get<SimilarState>()->status->value),
            R"({"state":"idle","phase":"idle","scopeKey":"","current":0,"total":0,"groups":0,"isScanning":false})");
  EXPECT_EQ(vyx::json::dump(states.try_get<FaceIndexProgressState>()->progress),
            R"({"current":0,"total":0,"faces_found":0,"phase":"indexing"})");
  auto cancel = states.try_get<IndexCancellation>();
  // A number that was never set reads as not cancelled, so callers need not register it first.
  EXPECT_FALSE(cancel->cancelled(3));
  cancel->set(3, true);
  EXPECT_TRUE(cancel->cancelled(3));
}
