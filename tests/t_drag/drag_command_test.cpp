// start_file_drag and cancel_file_drag through the command bodies, over a fake web host (its
// windows, their end, a main thread that can be held) and the fake drag source: the checks and
// their messages, the order of what goes out, and that every path ends the drag once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <thread>

#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_drag/drag_out.hpp"
#include "t_drag/drag_sources.hpp"
#include "t_image/encode.hpp"
#include "testkit/testkit.hpp"

namespace vyx::testing_drag {
namespace {

namespace fs = std::filesystem;
using framework::NativeWindow;

// Windows by label; `hold` keeps what would run on the main thread until `release`.
class FakeWebHost final : public framework::WebHost {
 public:
  // The main window exists from the start; a command sent from any other label finds no window
  // unless one is created first.
  FakeWebHost() { labels_.push_back("main"); }
  void emit(std::string_view, const nlohmann::json&, std::optional<std::string>) override {}
  void channel_send(std::string_view, std::uint32_t, const nlohmann::json&) override {}
  std::string own_origin() const override { return "vyx://localhost"; }
  Status create_window(const framework::WindowConfig& config) override {
    std::lock_guard lock(mutex_);
    labels_.push_back(config.label);
    return ok();
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex_);
    return labels_;
  }
  Status close_window(std::string_view label) override {
    // Closing goes through the same path as a window's own end, so whoever watches for that end is
    // told in both cases.
    destroy(std::string(label));
    return ok();
  }
  Result<nlohmann::json> window_call(std::string_view, std::string_view, const nlohmann::json&) override {
    return nlohmann::json(nullptr);
  }
  void exit(int) override {}
  void with_native_window(std::string_view label, std::function<void(const NativeWindow&)> fn,
                          std::function<void()> gone) override {
    std::unique_lock lock(mutex_);
    // The label is copied into a string because the task may run after the caller's view has
    // ended. Exactly one of `fn` and `gone` is called.
    auto run = [this, label = std::string(label), fn = std::move(fn), gone = std::move(gone)] {
      // The window is looked up when the task runs, not when it is queued, so a window destroyed
      // in between leads to `gone`.
      auto labels = window_labels();
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) return gone();
      fn(NativeWindow{});
    };
    if (held_) {
      queued_.push_back(std::move(run));
      return;
    }
    // The task takes this same mutex to read the labels, so running it with the lock still held
    // would deadlock.
    lock.unlock();
    run();
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queued_.size();
  }
  void release() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      // The queue is emptied under the lock but its tasks run after it is freed, since each of
      // them locks again. A task asked for meanwhile runs at once, because the hold is already
      // lifted.
      due.swap(queued_);
    }
    for (auto& fn : due) fn();
  }
  void destroy(const std::string& label) {
    {
      std::lock_guard lock(mutex_);
      std::erase(labels_, label);
    }
    // The label is removed first and the lock freed, so anyone reacting to the window's end can
    // ask for the labels and no longer finds it.
    window_gone(label);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
  bool held_ = false;
  std::deque<std::function<void()>> queued_;
};

// The condition is tested before the clock, and a timeout returns false instead of failing, so
// each caller decides what it means.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Only the dimensions matter to the checks; the picture's content plays no part.
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height) {
  return *image::encode_png(image::Image(image::Layout::rgba8, width, height));
}

class DragCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from the process's services and replaces only the drag registry and the source, which
    // the fixture keeps hold of to look into after a command.
    cmds::Services services = cmds::Services::process();
    services.drags = drags_;
    services.drag_source = source_;
    transport_.states().manage(std::make_shared<cmds::Services>(services));
    transport_.set_host(host_);
    source_->set_mode(drag::FakeDragSource::Mode::drop);
  }
  fs::path file(const std::string& name) {
    fs::path p = dir_.path() / name;
    std::ofstream(p) << "x";
    return p;
  }
  // Returns without waiting for the answer, so a test can act while the drag is under way. The
  // channel number only has to be a valid one.
  cmds::Pending start(std::vector<std::string> paths, std::vector<std::uint8_t> preview = png_of(96, 96),
                      std::string window = "main") {
    json::Value args = {{"paths", paths}, {"preview", preview}, {"onEvent", cmds::TestTransport::channel_arg(7)}};
    return transport_.invoke("start_file_drag", std::move(args), std::move(window));
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : transport_.recorded().channel_messages()) out.push_back(m.message.get<std::string>());
    return out;
  }
  std::vector<bool> active_events() {
    std::vector<bool> out;
    for (const auto& e : transport_.recorded().events())
      if (e.name == drag::kNativeDragActiveEvent) out.push_back(e.payload.get<bool>());
    return out;
  }
  // The id the interface learns from "Preparing:{id}".
  std::string prepared_id() {
    // The command runs alongside the test, so its first message may not have arrived yet when this
    // is called.
    EXPECT_TRUE(wait_until([&] { return !messages().empty(); }));
    std::string first = messages().empty() ? "" : messages().front();
    EXPECT_TRUE(first.starts_with("Preparing:")) << first;
    return first.substr(std::string("Preparing:").size());
  }
  // The drag ended once, in order, and left nothing registered.
  void expect_ended_once() {
    // Comparing the whole list catches a second end as well as a missing one: the drag must turn
    // active once and inactive once.
    EXPECT_EQ(active_events(), (std::vector<bool>{true, false}));
    EXPECT_EQ(drags_->size(), 0u);
  }

  testkit::TempDir dir_;
  std::shared_ptr<drag::ActiveDrags> drags_ = std::make_shared<drag::ActiveDrags>();
  std::shared_ptr<drag::FakeDragSource> source_ = std::make_shared<drag::FakeDragSource>();
  std::shared_ptr<FakeWebHost> host_ = std::make_shared<FakeWebHost>();
  cmds::TestTransport transport_;
};

TEST_F(DragCommands, ThousandFilesAreDraggedAndDropped) {
  std::vector<std::string> paths;
  // Exactly the highest number allowed, so this pins the limit from below and the next test from
  // above.
  for (int i = 0; i < 1000; ++i) paths.push_back(file("f" + std::to_string(i) + ".jpg").string());
  auto a = start(paths).wait();
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  auto sent = messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), std::string("Preparing:").size() + 36);  // a UUID
  EXPECT_EQ(sent[1], "Dropped");
  ASSERT_EQ(source_->started().size(), 1u);
  EXPECT_EQ(source_->started()[0], paths);
  expect_ended_once();
}

TEST_F(DragCommands, MoreThanAThousandPathsAreRefusedBeforeAnything) {
  // One path repeated 1,001 times: the limit counts the entries as sent, before duplicates are
  // merged into a single file.
  std::vector<std::string> paths(1001, file("a.jpg").string());
  EXPECT_EQ(start(paths).wait().error(), "At most 1000 files can be dragged out at once");
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(active_events().empty());
}

TEST_F(DragCommands, RefusalsAfterPreparingEndTheDragOnce) {
  const std::string good = file("good.jpg").string();
  fs::create_directory(dir_.path() / "folder");
  // The link points to a good file, so its refusal shows that links are not followed when a path
  // is checked.
  fs::create_symlink(good, dir_.path() / "link.jpg");
  const std::string missing = (dir_.path() / "gone.jpg").string();
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::uint8_t> preview;
    std::string error;  // a prefix where the decoder's words follow
  };
  // Each row breaks one thing and leaves the rest valid, so the error can come only from that
  // check. The oversized preview is one byte more than 1024 times 1024.
  const Case cases[] = {
      {{good}, png_of(257, 10), "Invalid drag preview: "},
      {{good}, {}, "Invalid drag preview: "},
      {{good}, std::vector<std::uint8_t>(1048577, 0), "Drag preview too large"},
      {{}, png_of(8, 8), "No files to drag"},
      {{good, "rel/a.jpg"}, png_of(8, 8), "Drag paths must be absolute"},
      {{good, (dir_.path() / "folder").string()}, png_of(8, 8), "Not a file: " + (dir_.path() / "folder").string()},
      {{(dir_.path() / "link.jpg").string()}, png_of(8, 8), "Not a file: " + (dir_.path() / "link.jpg").string()},
      {{missing}, png_of(8, 8), missing + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // A new transport for each case starts with no recorded messages or events. The registry and
    // source stay shared, so a drag left behind by one case would show.
    cmds::TestTransport fresh;
    cmds::Services services = cmds::Services::process();
    services.drags = drags_;
    services.drag_source = source_;
    fresh.states().manage(std::make_shared<cmds::Services>(services));
    fresh.set_host(host_);
    json::Value args = {{"paths", c.paths}, {"preview", c.preview}, {"onEvent", cmds::TestTransport::channel_arg(7)}};
    auto a = fresh.invoke("start_file_drag", std::move(args)).wait();
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.error().starts_with(c.error)) << a.error() << " / " << c.error;
    auto sent = fresh.recorded().channel_messages();
    ASSERT_EQ(sent.size(), 1u) << c.error;  // "Preparing:" only
    std::vector<bool> active;
    for (const auto& e : fresh.recorded().events())
      if (e.name == drag::kNativeDragActiveEvent) active.push_back(e.payload.get<bool>());
    EXPECT_EQ(active, (std::vector<bool>{true, false})) << c.error;
    EXPECT_EQ(drags_->size(), 0u);
  }
  // Checked once after all cases: no refusal got as far as the drag source.
  EXPECT_TRUE(source_->started().empty());
}

TEST_F(DragCommands, AFileListedTwiceIsDraggedOnce) {
  const std::string a = file("a.jpg").string(), b = file("b.jpg").string();
  ASSERT_TRUE(start({a, b, a, b}).wait().ok);
  ASSERT_EQ(source_->started().size(), 1u);
  // The first mention of each file sets its place, so the order survives the merging.
  EXPECT_EQ(source_->started()[0], (std::vector<std::string>{a, b}));
}

TEST_F(DragCommands, CancelBeforeTheMainThreadStartsItEndsAsCancel) {
  // Holding the main thread stops the command after its checks and before the source is started,
  // the gap in which the cancel has to land.
  host_->hold();
  auto pending = start({file("a.jpg").string()});
  std::string id = prepared_id();
  // One queued task means that the checks have passed and only the start itself is outstanding.
  ASSERT_TRUE(wait_until([&] { return host_->queued() == 1; }));
  ASSERT_TRUE(transport_.call("cancel_file_drag", {{"requestId", id}}).ok);
  host_->release();
  auto a = pending.wait();
  // A cancelled drag is a normal outcome: the command succeeds and the channel message tells what
  // happened.
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(messages(), (std::vector<std::string>{"Preparing:" + id, "Cancel"}));
  EXPECT_TRUE(source_->started().empty());
  expect_ended_once();
}

TEST_F(DragCommands, AnUnknownIdChangesNothing) {
  // In this mode the source keeps its answer back until the test gives it, so the drag is still
  // open when the cancels arrive.
  source_->set_mode(drag::FakeDragSource::Mode::wait);
  auto pending = start({file("a.jpg").string()});
  std::string id = prepared_id();
  ASSERT_TRUE(wait_until([&] { return source_->has_pending(); }));
  auto a = transport_.call("cancel_file_drag", {{"requestId", "not-" + id}});
  EXPECT_EQ(a.json, "null");
  // Another window's cancel with the same id is another key.
  auto other = transport_.invoke("cancel_file_drag", {{"requestId", id}}, "viewer").wait();
  EXPECT_TRUE(other.ok);
  // The drag has to be still pending here for its answer to be delivered, so neither cancel may
  // have ended it.
  ASSERT_TRUE(source_->finish_pending(drag::DragResult::dropped));
  ASSERT_TRUE(pending.wait().ok);
  EXPECT_EQ(messages().back(), "Dropped");
  expect_ended_once();
}

TEST_F(DragCommands, AWindowThatIsGoneOrClosesEndsTheDrag) {
  auto gone = start({file("a.jpg").string()}, png_of(8, 8), "closed-window").wait();
  EXPECT_EQ(gone.error(), "Drag source window was closed");
  // The window is missed before the preparing message goes out, yet the drag was already marked
  // active, so it still has to be ended.
  EXPECT_TRUE(messages().empty());
  expect_ended_once();
}

TEST_F(DragCommands, AWindowClosedDuringTheChecksCancelsTheDrag) {
  host_->hold();
  auto pending = start({file("a.jpg").string()});
  std::string id = prepared_id();
  ASSERT_TRUE(wait_until([&] { return host_->queued() == 1; }));
  // Both the window's end and the queued task that no longer finds it try to finish this drag, and
  // only the first may count.
  host_->destroy("main");
  // The window's end ends the drag's state at once.
  EXPECT_EQ(active_events(), (std::vector<bool>{true, false}));
  host_->release();
  auto a = pending.wait();
  // Unlike a start from a window that was never there, which is an error, losing the window midway
  // counts as a cancel.
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(messages(), (std::vector<std::string>{"Preparing:" + id, "Cancel"}));
  expect_ended_once();
}

TEST_F(DragCommands, ASourceThatNeverAnswersClosesTheChannel) {
  struct Silent final : drag::DragSource {
    // The answer callback is destroyed unused when this returns. That alone has to wake the
    // waiting command, which would otherwise never finish.
    void start(const NativeWindow&, drag::DragRequest, drag::DragAnswer) override {}
  };
  cmds::Services services = cmds::Services::process();
  services.drags = drags_;
  services.drag_source = std::make_shared<Silent>();
  // Takes the place of the services set up by the fixture, while the registry stays the same so
  // that the drag's end can be checked.
  transport_.states().manage(std::make_shared<cmds::Services>(services));
  EXPECT_EQ(start({file("a.jpg").string()}).wait().error(), "channel closed");
  expect_ended_once();
}

}  // namespace
}  // namespace vyx::testing_drag
