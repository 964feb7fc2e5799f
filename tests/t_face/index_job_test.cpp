// The face indexing job on a small library of painted photos and thumbnails: its events and
// their cadence, what each kind of image leaves behind, the box text, cancels in the pass and in
// the clustering, a library switch in the middle of an inference, and the commands around it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include <fmt/format.h>

#include "face_fixtures.hpp"
#include "face_library.hpp"
#include "platform/cloud.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_face/face_index_job.hpp"
#include "t_image/encode.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "testkit.hpp"

namespace vyx::face {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using faces::test::FaceLibrary;

struct Event {
  std::string name;
  json::Value payload;
};

// Runs the job on the test's own thread against a temporary library. The states and the
// environment are the test's own, so a test can read the emitted events, hook in before a
// detection and set the cancel flag.
class FaceIndexJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (face_models().empty()) GTEST_SKIP();
    folder = lib.folder(lib.album(dir.path().string()), dir.path().string());
    states.models = std::make_shared<FaceState>();
    states.cancel = std::make_shared<cmds::FaceIndexCancellation>();
    states.status = std::make_shared<cmds::FaceIndexingStatus>();
    states.progress = std::make_shared<cmds::FaceIndexProgressState>();
    // The environment is shared by the whole process and never released, so this pointer has a
    // deleter that does nothing.
    env.onnx = std::shared_ptr<ai::ort::Environment>(&environment(), [](auto*) {});
    env.emit = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), json::parse_value(payload)});
    };
    env.load_models = [](ai::ort::Environment& onnx, FaceState& s) {
      return load_face_models_from(onnx, s, face_models() / "models");
    };
    env.render = face_crop_renderer();
    // A fixed seed keeps runs that draw random numbers repeatable.
    env.random = std::make_shared<std::mt19937_64>(5);
  }

  // The result is dereferenced unchecked, so the query must yield a value. COUNT does; a column
  // that may be NULL goes through COALESCE.
  std::int64_t count(const std::string& sql) { return *sqlite::query_value<std::int64_t>(lib.raw(), sql); }

  // An image row with its recorded size; `thumb` pictures are stored as its thumbnail.
  std::int64_t image(const std::string& name, std::uint32_t w, std::uint32_t h, int has_faces = 0,
                     const image::Image* thumb = nullptr) {
    const auto id = lib.image(folder, name, has_faces);
    // The recorded size may differ from the thumbnail's. Boxes found on the thumbnail are stored
    // in the pixels of the recorded size.
    lib.exec(fmt::format("UPDATE afiles SET width = {}, height = {} WHERE id = {}", w, h, id));
    if (thumb) {
      auto bytes = image::encode_png(*thumb);  // exact pixels: the marker scores exactly
      EXPECT_TRUE(bytes);
      EXPECT_TRUE(sqlite::execute(lib.raw(), "INSERT INTO athumbs (file_id, error_code, thumb_data) VALUES (?1, 0, ?2)",
                                  id, sqlite::Value{*bytes}));
    }
    return id;
  }

  void run(float epsilon = 0.42f) {
    // The job is called directly here, so the flag is raised by hand. The job lowers it at its
    // end, which some tests check.
    states.status->running = true;
    ::testing::internal::CaptureStderr();
    run_face_index_job(epsilon, states, env);
    stderr_text = ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> progress_trace() {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.name == "face_index_progress")
        out.push_back(fmt::format("{}/{} {}", e.payload["current"].get<int>(), e.payload["total"].get<int>(),
                                  e.payload["phase"].get<std::string>()));
    return out;
  }
  std::vector<std::string> cluster_trace() {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.name == "cluster_progress")
        out.push_back(fmt::format("{} {}/{}", e.payload["phase"].get<std::string>(), e.payload["current"].get<int>(),
                                  e.payload["total"].get<int>()));
    return out;
  }
  const json::Value& finished() {
    std::size_t n = 0;
    const json::Value* last = nullptr;
    for (const auto& e : events)
      if (e.name == "face_index_finished") ++n, last = &e.payload;
    // A run must end with exactly one finish event. Tests that run the job twice therefore clear
    // the events in between.
    EXPECT_EQ(n, 1u);
    // Returned by reference, so it has to outlive the call. The other result points into events
    // and is valid only until that list changes.
    static const json::Value none;
    return last ? *last : none;
  }

  testkit::TempDir dir;
  FaceLibrary lib;
  std::int64_t folder = 0;
  FaceIndexStates states;
  FaceIndexEnv env;
  std::mutex mutex;
  std::vector<Event> events;
  std::string stderr_text;
};

TEST_F(FaceIndexJob, NothingToDoStillClustersAndFinishes) {
  run();
  // An empty library still passes through both phases, so a listener gets its closing events
  // without a special case.
  EXPECT_EQ(progress_trace(), (std::vector<std::string>{"0/0 indexing", "0/0 clustering"}));
  EXPECT_EQ(cluster_trace(), (std::vector<std::string>{"iterate 1/20", "converged 1/20", "thumbnail 0/0", "thumbnail 0/0"}));
  // The parsed value prints its keys in alphabetical order, unlike the payload text itself, which
  // starts with total_faces.
  EXPECT_EQ(json::dump_value(finished()), R"({"cancelled":false,"total_faces":0,"total_persons":0})");
  EXPECT_FALSE(states.status->running);
}

TEST_F(FaceIndexJob, ProgressGoesOutEveryTenthImageAndAtTheEnd) {
  // Images marked 2 count as done, so the pass starts at 40 of 65 and not at 0.
  for (int i = 0; i < 40; ++i) image(fmt::format("done{}.jpg", i), 64, 64, 2);
  const image::Image blank = black(64, 64);
  for (int i = 0; i < 25; ++i) image(fmt::format("new{}.jpg", i), 64, 64, 0, &blank);
  run();
  // From 40 on, the tenth and twentieth new images give 50 and 60. The last event comes after only
  // five more, because the end is reported whatever the cadence.
  EXPECT_EQ(progress_trace(), (std::vector<std::string>{"40/65 indexing", "50/65 indexing", "60/65 indexing",
                                                        "65/65 indexing", "65/65 clustering"}));
  // Blank pictures are marked 2 like the 40 before them: looked at, no face found.
  EXPECT_EQ(count("SELECT COUNT(*) FROM afiles WHERE has_faces = 2"), 65);
}

TEST_F(FaceIndexJob, EachKindOfImageLeavesWhatItShould) {
  // A corrupt local original without thumbnail: marked 2, never taken again.
  testkit::write_file(dir.path() / "corrupt.jpg", "not a picture");
  const auto corrupt = image("corrupt.jpg", 64, 64);
  // An original that is not on this disk, without thumbnail: left for a later run.
  const auto absent = image("absent.jpg", 64, 64);
  // An online-only file with a thumbnail of three faces, the second of which cannot be stored.
  image::Image three = black(256, 96);
  // The three cells put the boxes at x 32, 112 and 192 in the thumbnail, which become 64, 224 and
  // 384 at the recorded size.
  paint_face(three, 6, 5, 0);
  paint_face(three, 16, 5, 1);
  paint_face(three, 26, 5, 2);
  testkit::write_file(dir.path() / "cloud.jpg", "placeholder");
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(dir.path() / "cloud.jpg");
  platform::ScopedCloudPlaceholders scoped(fake);
  const auto cloud = image("cloud.jpg", 512, 192, 0, &three);  // the thumbnail is half size
  // The trigger picks out the second face by its stored x: (8 x 16 - 16) x 2 = 224. The insert
  // then fails inside SQLite, as a real storage error would.
  lib.exec("CREATE TRIGGER refuse_second BEFORE INSERT ON faces WHEN json_extract(NEW.bbox, '$.x') = 224 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  run();

  EXPECT_EQ(count(fmt::format("SELECT has_faces FROM afiles WHERE id = {}", corrupt)), 2);
  // Not marking the image is what lets a later run find it, once the original can be reached.
  EXPECT_EQ(count(fmt::format("SELECT COALESCE(has_faces, 0) FROM afiles WHERE id = {}", absent)), 0);
  // One refused face does not undo the other two, and the image still counts as one with faces.
  EXPECT_EQ(count(fmt::format("SELECT has_faces FROM afiles WHERE id = {}", cloud)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 2);
  // The box (32, 24, 32, 32) of the thumbnail is doubled to the recorded size. The confidence is
  // the float 0.65 written out as a double.
  EXPECT_EQ(*sqlite::query_value<std::string>(lib.raw(), "SELECT bbox FROM faces ORDER BY id LIMIT 1"),
            R"({"confidence":0.6499999761581421,"height":64,"width":64,"x":64,"y":48})");
  // Eight floats of four bytes each.
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(lib.raw(), "SELECT length(embedding) FROM faces LIMIT 1"), 32);
  EXPECT_NE(stderr_text.find("Failed to store face: refused"), std::string::npos) << stderr_text;
  EXPECT_NE(stderr_text.find("Failed to process image " + (dir.path() / "corrupt.jpg").string()), std::string::npos)
      << stderr_text;
  const auto& end = finished();
  EXPECT_EQ(end["total_faces"], 2);
  EXPECT_EQ(end["total_persons"], 2);  // faces assigned, not persons
  EXPECT_EQ(end["cancelled"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE person_id IS NULL"), 0);
  // Equal counts mean that no person was left without a thumbnail.
  EXPECT_EQ(count("SELECT COUNT(*) FROM persons WHERE thumbnail IS NOT NULL"), count("SELECT COUNT(*) FROM persons"));

  // The next run takes only the image left over.
  events.clear();
  run();
  // The corrupt image (marked 2) and the cloud image (marked 1) are the two already done.
  EXPECT_EQ(progress_trace().front(), "2/3 indexing");
}

TEST_F(FaceIndexJob, ACancelInThePassKeepsThePersonsAndOneInTheRoundsLeavesNone) {
  // This person exists before the first run. A cancel in the pass must leave it alone, because the
  // clustering that rebuilds the persons is never reached.
  const auto kept = lib.person("Kept");
  image::Image one = black(128, 96);
  paint_face(one, 6, 5, 0);
  for (int i = 0; i < 3; ++i) image(fmt::format("p{}.jpg", i), 128, 96, 0, &one);
  // The hook runs before the first detection, yet that image is still finished and stored: the
  // cancel takes effect between images, which gives the one face below.
  env.before_detection = [&](std::int64_t) {
    std::lock_guard lock(states.cancel->mutex);
    states.cancel->cancelled = true;
  };
  run();
  EXPECT_EQ(json::dump_value(finished()), R"({"cancelled":true,"total_faces":1,"total_persons":0})");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM persons WHERE id = {}", kept)), 1);
  EXPECT_TRUE(cluster_trace().empty());

  events.clear();
  states.cancel->cancelled = false;
  // With the hook still in place the second run would be cancelled in the pass again and never
  // reach the clustering.
  env.before_detection = {};
  // The new emitter forwards to this copy. Calling env.emit from inside it would call itself
  // without end.
  auto emit = env.emit;
  env.emit = [&, emit](std::string_view name, std::string payload) {
    // The first iterate event proves that the rounds have begun, so the cancel lands in the middle
    // of the clustering.
    if (name == "cluster_progress" && payload.find("iterate") != std::string::npos) {
      std::lock_guard lock(states.cancel->mutex);
      states.cancel->cancelled = true;
    }
    emit(name, std::move(payload));
  };
  run();
  EXPECT_EQ(finished()["cancelled"], true);
  EXPECT_EQ(finished()["total_persons"], 0);
  // The earlier person is gone as well: a cancel in the rounds leaves no persons and no
  // assignments, rather than a partial grouping.
  EXPECT_EQ(count("SELECT COUNT(*) FROM persons"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE person_id IS NOT NULL"), 0);
  // The faces themselves survive, one from the first run and two from the second, so a later
  // clustering can use them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 3);
}

TEST_F(FaceIndexJob, ALibrarySwitchDuringAnInferenceStopsTheJobWithoutWriting) {
  image::Image one = black(128, 96);
  paint_face(one, 6, 5, 0);
  const auto first = image("s0.jpg", 128, 96, 0, &one);
  const auto second = image("s1.jpg", 128, 96, 0, &one);
  db::DbConfigSource before;
  bool switched = false;
  env.before_detection = [&](std::int64_t file_id) {
    // The first image has to pass untouched, to show that work stored before the switch remains.
    if (file_id != second) return;
    // The setter returns the source it replaces, so this call with an empty one serves to get hold
    // of the current source. The next call installs the changed one at once.
    before = db::set_db_config_source({});
    // Everything but the library id is read from the real source, so the id is the only difference
    // the job can notice.
    db::set_db_config_source({[before]() -> Result<db::DbConfig> {
                                VYX_TRY(db::DbConfig config, before.read());
                                config.current_library_id = "another-library";
                                return config;
                              },
                              before.libraries_dir});
    switched = true;
  };
  run();
  // Restored before the assertions, because a failing ASSERT leaves the test and later tests would
  // run on the changed source. Without a switch, before is empty and must not be installed.
  if (switched) db::set_db_config_source(before);
  ASSERT_TRUE(switched);
  EXPECT_EQ(count(fmt::format("SELECT has_faces FROM afiles WHERE id = {}", first)), 1);
  EXPECT_EQ(count(fmt::format("SELECT COALESCE(has_faces, 0) FROM afiles WHERE id = {}", second)), 0);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM faces WHERE file_id = {}", second)), 0);
  // The stopped job reports itself as cancelled and counts the one face stored before the switch.
  EXPECT_EQ(json::dump_value(finished()), R"({"cancelled":true,"total_faces":1,"total_persons":0})");
  EXPECT_NE(stderr_text.find("Face indexing stopped: Library changed"), std::string::npos) << stderr_text;
  EXPECT_FALSE(states.status->running);
}

// A kill in the middle of the pass leaves every image whole or unmarked: marked 1 with its faces,
// or unmarked without any; the next run finishes the rest.
TEST_F(FaceIndexJob, AKillDuringThePassLeavesNoHalfStoredImage) {
  image::Image one = black(128, 96);
  paint_face(one, 6, 5, 0);
  // One transaction around the inserts spares a commit for each of the 500 images.
  lib.exec("BEGIN");
  for (int i = 0; i < 500; ++i) image(fmt::format("k{}.jpg", i), 128, 96, 0, &one);
  lib.exec("COMMIT");
  db::clear_pooled_connections();  // no connection crosses the fork
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    run_face_index_job(0.42f, states, env);
    // The child must not return from the test body, or it would go on with the test run as a
    // second copy. _exit also skips the exit handlers inherited from the parent.
    _exit(0);
  }
  // Kill once some images are stored.
  for (int i = 0; i < 600 && count("SELECT COUNT(*) FROM afiles WHERE has_faces = 1") < 40; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // SIGKILL cannot be caught, so the job gets no chance to tidy up or to end a transaction.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting makes sure the child is gone, and its file locks with it, before the database is
  // examined.
  waitpid(child, &status, 0);
  EXPECT_EQ(*sqlite::query_value<std::string>(lib.raw(), "PRAGMA quick_check"), "ok");
  const auto marked = count("SELECT COUNT(*) FROM afiles WHERE has_faces = 1");
  EXPECT_GT(marked, 0);
  // Below 500 the kill really struck during the pass. Had the child finished first, the checks
  // that follow would prove nothing.
  EXPECT_LT(marked, 500);
  // The two queries cover both directions: no image marked 1 without a face, and no face whose
  // image is still unmarked.
  EXPECT_EQ(count("SELECT COUNT(*) FROM afiles a WHERE has_faces = 1 AND NOT EXISTS "
                  "(SELECT 1 FROM faces f WHERE f.file_id = a.id)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces f JOIN afiles a ON a.id = f.file_id WHERE COALESCE(a.has_faces, 0) = 0"), 0);
  run();
  EXPECT_EQ(count("SELECT COUNT(*) FROM afiles WHERE has_faces = 1"), 500);
  // Exactly one face per image: those stored before the kill were not taken a second time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 500);
  // Part of the 500 was stored by the killed child, so total_faces counts the faces in the library
  // and not those of this run.
  EXPECT_EQ(finished()["total_faces"], 500);
}

TEST(FaceBoxText, SinglesAreWrittenInTheirShortestDoubleForm) {
  // The arguments are confidence, x, y, width and height. 0.91f has no exact binary form and shows
  // its digits as a double, while 64.25 and 1 are exact and stay short.
  EXPECT_EQ(face_box_json(0.91f, 64.25f, 1.0f, 0.1f, 1e-3f),
            R"({"confidence":0.9100000262260437,"height":0.0010000000474974513,"width":0.10000000149011612,"x":64.25,"y":1})");
  // The error key appears when a message is given; a run without one ends with the three other
  // keys alone.
  EXPECT_EQ(finished_payload(3, 2, false, std::string("boom")),
            R"({"total_faces":3,"total_persons":2,"cancelled":false,"error":"boom"})");
}

// Reuses the library and the models of the job tests, but starts the job through the commands,
// with the states held by the transport instead of the fixture's own.
class FaceIndexCommands : public FaceIndexJob {};

TEST_F(FaceIndexCommands, StartRefuseCancelAndReset) {
  cmds::TestTransport t;
  // A copy of the process services, so the environment and the job slot set below stay within this
  // test.
  auto services = std::make_shared<cmds::Services>(cmds::Services::process());
  services->onnx_runtime = env.onnx;
  services->face_index = std::make_shared<FaceIndexJobs>();
  t.states().manage(services);
  testkit::ScopedEnv models("VYX_MODELS_DIR", (face_models() / "models").string());
  auto status = t.states().try_get<cmds::FaceIndexingStatus>();
  auto progress = t.states().try_get<cmds::FaceIndexProgressState>();
  auto cancel = t.states().try_get<cmds::FaceIndexCancellation>();

  // Refused while running: nothing changes.
  status->running = true;
  // The 7 and the raised cancel flag are marks: a refused start that reset its states first would
  // wipe them.
  progress->progress.current = 7;
  cancel->cancelled = true;
  auto a = t.call("index_faces", {{"clusterEpsilon", 0.55}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "Face indexing is already running");
  EXPECT_EQ(progress->progress.current, 7u);
  EXPECT_TRUE(cancel->cancelled);
  a = t.call("reset_faces");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "Error while resetting faces: Face indexing is running");
  // The job still counts as running, but the bad argument is what gets reported, so arguments are
  // read before the state is checked.
  a = t.call("index_faces", {{"clusterEpsilon", "wide"}});
  ASSERT_FALSE(a.ok);
  // A single-precision argument: the reader says so.
  EXPECT_EQ(a.error(), "invalid args `clusterEpsilon` for command `index_faces`: invalid type: string \"wide\", expected f32");
  status->running = false;

  image::Image one = black(128, 96);
  paint_face(one, 6, 5, 0);
  image("c0.jpg", 128, 96, 0, &one);
  // The epsilon may be left out. The answer is null without any result, as the job goes on in the
  // background.
  a = t.call("index_faces", {});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  // Polls for at most 400 x 50 ms, or 20 seconds, and takes the lock for each look because the job
  // changes the flag from another thread.
  for (int i = 0; i < 400 && [&] {
         std::lock_guard lock(status->mutex);
         return status->running;
       }();
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(status->running);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM persons"), 1);
  // A cancel with no job running is accepted and still raises the flag.
  EXPECT_TRUE(t.call("cancel_face_index").ok);
  EXPECT_TRUE(cancel->cancelled);
  // The raised cancel flag does not block a reset; only a running job does.
  a = t.call("reset_faces");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces") + count("SELECT COUNT(*) FROM persons"), 0);
}

}  // namespace
}  // namespace vyx::face
