#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/clipboard/clipboard.hpp"
#include "platform/process.hpp"
#include "t_image/decode.hpp"

namespace vyx::clipboard {
namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

// Runs the GTK main loop on this thread until `done` holds (or 10 s pass).
bool pump_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Under a display (xvfb-run): the picture written by one thread is served by the main loop to
// another process, which asks for image/png.
TEST(GtkClipboard, AnotherProcessReadsThePicture) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto provider = make_gtk_provider([](std::function<void()> fn) { g_idle_add(run_posted, new std::function<void()>(std::move(fn))); });
  ClipboardImage picture{3, 2, {}};
  for (int i = 0; i < 6; ++i) picture.rgba.insert(picture.rgba.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i * 30), 7, 255});
  std::atomic<int> accepted{-1};
  std::thread writer([&] { accepted = provider->write_image(picture) ? 1 : 0; });
  ASSERT_TRUE(pump_until([&] { return accepted.load() >= 0; }));
  writer.join();
  ASSERT_EQ(accepted.load(), 1);

  auto xclip = platform::ChildProcess::spawn(
      {"xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, platform::Stdio::capture, platform::Stdio::null});
  ASSERT_TRUE(xclip) << xclip.error().message;
  std::optional<platform::ChildOutput> out;
  ASSERT_TRUE(pump_until([&] {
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
