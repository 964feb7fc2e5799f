// A library whose current id is known, with one album and folder under the photo root.
#pragma once
#include <gtest/gtest.h>

#include "t_cmds_albums/library_fixture.hpp"
#include "t_config/config_store.hpp"

namespace vyx::testing_xmp {

class XmpLibrary : public testing_albums::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    auto id = config::load_current_library_id();
    ASSERT_TRUE(id) << id.error();
    library_ = *id;
    exec("INSERT INTO albums(id,name,path) VALUES(1,'p',?1)", root_.string());
    exec("INSERT INTO afolders(id,album_id,name,path) VALUES(1,1,'p',?1)", root_.string());
  }
  std::string library_;
};

}  // namespace vyx::testing_xmp
