// The delete commands as the interface calls them: their arguments, their answers, and their
// place on the file-operation queue, bound to the library current when they arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "delete_library.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_config/config_store.hpp"

namespace vyx::fileops {
namespace {

// The fixture gives the transport a queue that the test also holds. A test can therefore post a
// job of its own ahead of the commands and read how many of them are waiting.
class DeleteCommands : public DeleteLibrary {
 protected:
  void SetUp() override {
    DeleteLibrary::SetUp();
    // The process services are copied and just file_ops is replaced, so the commands run with the
    // usual services apart from the queue.
    cmds::Services services = cmds::Services::process();
    services.file_ops = queue_;
    transport_.states().manage(std::make_shared<cmds::Services>(services));
  }
  // The path comes from the listing of the same id, so the two agree. A test that needs a mismatch
  // writes the arguments out by hand.
  json::Value file_args(std::int64_t id, bool group = true) {
    return json::Value{{"fileId", id}, {"filePath", listed(id).file_path}, {"groupRawPairs", group}};
  }
  json::Value file_entry(std::int64_t id) { return json::Value{{"fileId", id}, {"filePath", listed(id).file_path}}; }

  std::shared_ptr<cmds::FileOpQueue> queue_ = std::make_shared<cmds::FileOpQueue>();
  cmds::TestTransport transport_;
};

// The numbers below are row ids, counted in the order of the add calls: 1 and 2 are the Live Photo
// and its video, 5 and 6 the RAW file and its JPEG. An owner names its companion by the id that
// the next add will get.
TEST_F(DeleteCommands, AnswerTheResultOfTheirDeletion) {
  add("IMG_1.HEIC", "live_photo", 2);
  add("IMG_1.MOV");
  add("IMG_2.JPG");
  add("IMG_3.JPG");
  add("IMG_4.CR2", "raw_jpeg_pair", 6);
  add("IMG_4.JPG");
  // Only file 1 is asked for, yet the answer holds 1 and 2: the video goes with its still.
  auto a = transport_.invoke("delete_file", file_args(1)).wait();
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"deletedFileIds":[1,2],"failedCount":0,"trashFailedFileIds":[]})");
  EXPECT_FALSE(trashed(dir() / "IMG_1.MOV").empty());

  // A permanent deletion leaves the file neither in its folder nor in the trash, so both places
  // are looked at.
  auto p = transport_.invoke("delete_file_permanently", file_args(4)).wait();
  EXPECT_EQ(p.json, R"({"deletedFileIds":[4],"failedCount":0,"trashFailedFileIds":[]})");
  EXPECT_TRUE(trashed(dir() / "IMG_3.JPG").empty());
  EXPECT_FALSE(there("IMG_3.JPG"));

  // A selection whose item was shown alone has a null companion; the RAW half of a pair.
  json::Value selection{{"libraryId", library()}, {"scope", "raw"}, {"companions", json::Value::array({nullptr, file_entry(6)})}};
  // Companions run parallel to files: null belongs to file 3, file 6 to file 5. The scope "raw"
  // takes 5 and leaves 6, so the answer is [3,5] and the JPEG keeps both its file and its row.
  auto b = transport_
               .invoke("batch_delete_files", json::Value{{"files", json::Value::array({file_entry(3), file_entry(5)})},
                                                        {"permanently", false},
                                                        {"groupRawPairs", true},
                                                        {"selection", selection}})
               .wait();
  EXPECT_EQ(b.json, R"({"deletedFileIds":[3,5],"failedCount":0,"trashFailedFileIds":[]})");
  EXPECT_FALSE(there("IMG_2.JPG") || there("IMG_4.CR2"));
  EXPECT_TRUE(there("IMG_4.JPG") && has_row(6));

  // Files 2 and 4 are both deleted by now, and the id is sent with the path of the other. The
  // refusal quotes the path that was sent.
  auto stale = transport_.invoke("delete_file", json::Value{{"fileId", 2}, {"filePath", listed(4).file_path},
                                                            {"groupRawPairs", true}}).wait();
  EXPECT_EQ(stale.error(), "File is not in the library: " + listed(4).file_path);
  // The unknown scope is refused while the arguments are read, and the message names the argument,
  // the command and the accepted words.
  auto bad = transport_.invoke("batch_delete_files", json::Value{{"files", json::Value::array()},
                                                                 {"permanently", false},
                                                                 {"groupRawPairs", true},
                                                                 {"selection", json::Value{{"libraryId", library()},
                                                                                           {"scope", "jpeg"},
                                                                                           {"companions", json::Value::array()}}}})
                 .wait();
  EXPECT_EQ(bad.error(),
            "invalid args `selection` for command `batch_delete_files`: unknown variant `jpeg`, expected one of "
            "`both`, `raw`, `companion`");
}

TEST_F(DeleteCommands, ALibrarySwitchBeforeTheirTurnRefusesThem) {
  add("IMG_1.JPG");
  add("IMG_2.JPG");
  std::promise<void> release;
  // A shared future can be copied, so the posted job holds its own handle on the gate.
  auto gate = release.get_future().share();
  std::promise<void> running;
  queue_->post([gate, &running] {  // an operation still running
    running.set_value();
    gate.wait();
  });
  // Once the gate job runs it no longer counts as queued. Without this wait it could be one of the
  // two counted below, and the switch might come before the second command had arrived.
  running.get_future().wait();
  auto one = transport_.invoke("delete_file", file_args(1));
  auto many = transport_.invoke("batch_delete_files", json::Value{{"files", json::Value::array({file_entry(2)})},
                                                                  {"permanently", true},
                                                                  {"groupRawPairs", true}});
  // Both calls take the current library when they arrive on the queue: the switch must come
  // after that, which on a loaded machine is not at once.
  for (int i = 0; i < 2000 && queue_->queued() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop gives up after 2000 waits of 5 ms, about ten seconds, so a command that never arrives
  // fails here instead of hanging the test.
  ASSERT_EQ(queue_->queued(), 2u);
  const std::string mine = library();
  ASSERT_TRUE(config::update_app_config([](config::AppConfig& c) -> Status {
    c.current_library_id = "another";
    return ok();
  }));
  // The gate opens only after the config has changed, so both commands get their turn while
  // another library is current.
  release.set_value();
  EXPECT_EQ(one.wait().error(), "Library changed");
  EXPECT_EQ(many.wait().error(), "Library changed");
  EXPECT_TRUE(there("IMG_1.JPG") && there("IMG_2.JPG"));
  // The rows are looked up only after the first library is current again.
  ASSERT_TRUE(config::update_app_config([mine](config::AppConfig& c) -> Status {
    c.current_library_id = mine;
    return ok();
  }));
  EXPECT_TRUE(has_row(1) && has_row(2));
}

}  // namespace
}  // namespace vyx::fileops
