// The preparation's look ahead: it answers for each entry whether its files are local regular
// files, and it opens (to ask for their heads) only the local files of entries the preparation
// will come to; a file that is online only is never opened, since opening it may fetch it.
// Opens are watched with inotify.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cloud.hpp"
#include "platform/fd.hpp"
#include "t_cmds/imports/organize_lookahead.hpp"
#include "testkit.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

// The files of `watched` that were opened since the watches were set.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<fs::path>& watched) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::path& p : watched) names_[::inotify_add_watch(fd_.get(), p.c_str(), IN_OPEN)] = p;
  }
  std::set<fs::path> opened() {
    std::set<fs::path> out;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        out.insert(names_[reinterpret_cast<inotify_event*>(p)->wd]);
    return out;
  }

 private:
  platform::UniqueFd fd_;
  std::map<int, fs::path> names_;
};

TEST(OrganizeLookahead, OpensOnlyLocalFilesOfWantedEntries) {
  testkit::TempDir dir;
  auto at = [&](const std::string& name) { return dir.path() / name; };
  for (const char* name : {"a.JPG", "cloud.JPG", "b.JPG", "b.MOV", "c.JPG", "c.MOV", "done.JPG", "last.JPG"})
    testkit::write_file(at(name), std::string(1000, 'x'));
  fs::create_directory(at("folder.JPG"));
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(at("cloud.JPG"));
  fake->mark(at("c.MOV"));
  platform::ScopedCloudPlaceholders provider(fake);

  struct Case {
    fileops::ImportEntry entry;
    bool wanted, local, opened;
  };
  const std::vector<Case> cases = {
      {{at("a.JPG").string(), std::nullopt}, true, true, true},
      {{at("cloud.JPG").string(), std::nullopt}, true, false, false},         // online only
      {{at("gone.JPG").string(), std::nullopt}, true, false, false},          // missing
      {{at("b.JPG").string(), at("b.MOV").string()}, true, true, true},       // the primary is asked for
      {{at("c.JPG").string(), at("c.MOV").string()}, true, false, false},     // its companion is online only
      {{at("folder.JPG").string(), std::nullopt}, true, false, false},        // not a regular file
      {{at("done.JPG").string(), std::nullopt}, false, false, false},         // finished by an earlier run
      {{at("last.JPG").string(), std::nullopt}, true, true, true},
  };
  std::vector<fileops::ImportEntry> entries;
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    entries.push_back(c.entry);
    for (const auto* p : {&c.entry.primary, c.entry.companion ? &*c.entry.companion : nullptr})
      if (p && fs::is_regular_file(*p)) files.push_back(*p);
  }
  // However far it looks ahead, the answers and the files opened are the same.
  for (std::size_t depth : {std::size_t{0}, std::size_t{2}, imports::kPreparationLookahead}) {
    SCOPED_TRACE(depth);
    OpenWatch watch(files);
    auto wanted = [&](const fileops::ImportEntry& e) { return e.primary != at("done.JPG").string(); };
    imports::OrganizeLookahead lookahead(entries, wanted, depth);
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (cases[i].wanted) {
        EXPECT_EQ(lookahead.local(i), cases[i].local) << cases[i].entry.primary;
      }
    const std::set<fs::path> opened = watch.opened();
    for (const Case& c : cases) {
      EXPECT_EQ(opened.count(c.entry.primary), c.opened ? 1u : 0u) << c.entry.primary;
      if (c.entry.companion) {
        EXPECT_EQ(opened.count(*c.entry.companion), 0u) << *c.entry.companion;
      }
    }
  }
}

}  // namespace
}  // namespace vyx
