// Pictures on the desktop clipboard. The program's provider is GTK's clipboard, written on the
// GTK main thread (the caller waits for the answer, holding no lock) with every image target
// GTK offers, image/png first; tests install an in-memory provider.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vyx::clipboard {

// 8-bit RGBA rows, top row first, tightly packed.
struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // True when the clipboard took the picture.
  virtual bool write_image(const ClipboardImage& picture) = 0;
};

// Keeps the last picture written.
class MemoryProvider final : public Provider {
 public:
  bool write_image(const ClipboardImage& picture) override;
  std::optional<ClipboardImage> image() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ClipboardImage> image_;
};

// Runs a function on the GTK main thread.
using MainPoster = std::function<void(std::function<void()>)>;
// The GTK clipboard ("CLIPBOARD" selection), reached through `post_main`.
std::shared_ptr<Provider> make_gtk_provider(MainPoster post_main);

// The provider in use: the installed one, else none (writes answer false).
void set_provider(std::shared_ptr<Provider> provider);
std::shared_ptr<Provider> provider();
// Writes through the provider in use; false without one or when it refuses.
bool write_image(const ClipboardImage& picture);

}  // namespace vyx::clipboard
