/*
 * Puts a small picture on the GTK clipboard from a worker thread and has xclip fetch it as PNG,
 * then decodes that and compares the pixels. The main thread must keep the GTK loop turning
 * throughout, because both the write and xclip's request are served there.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/clipboard/clipboard.hpp"
#include "platform/process.hpp"
#include "testkit/gtk_main_loop.hpp"
#include "t_image/decode.hpp"

namespace vyx::clipboard {
namespace {

// Under a display (xvfb-run): the picture written by one thread is served by the main loop to
// another process, which asks for image/png.
TEST(GtkClipboard, AnotherProcessReadsThePicture) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto provider = make_gtk_provider(testkit::gtk_post);
  ClipboardImage picture{3, 2, {}};
  for (int i = 0; i < 6; ++i) picture.rgba.insert(picture.rgba.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i * 30), 7, 255});
  // -1 means no answer yet, 0 refused and 1 accepted.
  std::atomic<int> accepted{-1};
  std::thread writer([&] { accepted = provider->write_image(picture) ? 1 : 0; });
  // Pumping comes before the join: joining first would stop the loop the writer depends on.
  ASSERT_TRUE(testkit::gtk_pump_until([&] { return accepted.load() >= 0; }));
  writer.join();
  ASSERT_EQ(accepted.load(), 1);

  auto xclip = platform::ChildProcess::spawn(
      {"xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, platform::Stdio::capture, platform::Stdio::null});
  ASSERT_TRUE(xclip) << xclip.error().message;
  std::optional<platform::ChildOutput> out;
  ASSERT_TRUE(testkit::gtk_pump_until([&] {
    // Waits only 20 ms at a time, so the loop gets to answer xclip between tries. A timeout means
    // another turn; any other error ends the pumping with out still empty.
    auto r = xclip->wait_with_output(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (r) out = std::move(*r);
    return r.has_value() || r.error().kind != platform::WaitFailure::timed_out;
  }));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->exit_code, 0);
  auto decoded = image::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(out->out.data()), out->out.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  auto rgba = image::to_rgba8(*decoded);
  EXPECT_EQ(rgba.width(), 3u);
  EXPECT_EQ(rgba.height(), 2u);
  EXPECT_EQ(rgba.bytes(), picture.rgba);
}

}  // namespace
}  // namespace vyx::clipboard
