// The desktop clipboard. The program's provider is GTK's clipboard: pictures are written with
// every image target GTK offers, image/png first; copied files (text/uri-list, or the file
// managers' x-special/gnome-copied-files), a picture and text are read. Copied files are written
// the way the file managers offer them (below), and text as UTF-8. GTK is only touched on
// the main thread: a read posts its request there and GTK answers through a callback (never a
// nested main loop); the blocking reads below wait for that answer, holding no lock, at most
// `kReadBound`, after which the clipboard counts as unreadable. The program's services hold
// the provider; tests and the loopback host hand an in-memory one.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::clipboard {

// 8-bit RGBA rows, top row first, tightly packed.
struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A picture as another program put it on the clipboard: the sides as read (wider than any
// picture the program makes, so that an impossible size is seen and refused), 8-bit RGBA rows,
// top row first.
struct ClipboardBitmap {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Each read hands its answer to `done` once, on whichever thread the provider answers on.
template <class T>
using Answer = std::function<void(T)>;
using FileListAnswer = Answer<Result<std::vector<std::string>>>;       // local paths, in order
using BitmapAnswer = Answer<Result<std::optional<ClipboardBitmap>>>;   // none: no picture there
using TextAnswer = Answer<std::optional<std::string>>;                 // UTF-8, none: no text

// Encoded PNG bytes.
using PngBytes = std::vector<std::uint8_t>;

class Provider {
 public:
  virtual ~Provider() = default;
  // True when the clipboard took the picture.
  virtual bool write_image(const ClipboardImage& picture) = 0;
  // Files as a file manager copies them, in one clipboard owner: x-special/gnome-copied-files
  // ("copy", then one file URI a line), text/uri-list (the URIs joined by CRLF), image/png when
  // `png` is given, and UTF8_STRING and text/plain;charset=utf-8 with the paths one a line. The
  // paths are absolute. The error is the clipboard's refusal.
  virtual Status write_files(const std::vector<std::string>& paths, const std::optional<PngBytes>& png) = 0;
  // Plain UTF-8 text.
  virtual Status write_text(const std::string& text) = 0;
  // Reads. A provider that cannot read answers an empty file list, no picture and no text.
  virtual void request_file_list(FileListAnswer done) { done(std::vector<std::string>{}); }
  virtual void request_bitmap(BitmapAnswer done) { done(std::optional<ClipboardBitmap>{}); }
  // Whether a picture is offered, without reading it.
  virtual void request_has_bitmap(Answer<bool> done) { done(false); }
  virtual void request_text(TextAnswer done) { done(std::nullopt); }
};

// Keeps what was put on it; every field can be set, or made to fail, by a test.
class MemoryProvider final : public Provider {
 public:
  bool write_image(const ClipboardImage& picture) override;
  std::optional<ClipboardImage> image() const;
  Status write_files(const std::vector<std::string>& paths, const std::optional<PngBytes>& png) override;
  Status write_text(const std::string& text) override;
  // What the last write_files put (its PNG too) and the text of the last write_text.
  std::optional<PngBytes> png() const;
  std::optional<std::string> text() const;
  std::vector<std::string> files() const;
  // A non-empty text makes the writes fail with it (and change nothing).
  void set_write_failure(std::string message);

  void set_files(std::vector<std::string> paths);
  void set_bitmap(std::optional<ClipboardBitmap> bitmap);
  void set_text(std::optional<std::string> text);
  // A non-empty text makes the file list and picture reads fail with it.
  void set_read_failure(std::string message);
  void clear();

  void request_file_list(FileListAnswer done) override;
  void request_bitmap(BitmapAnswer done) override;
  void request_has_bitmap(Answer<bool> done) override;
  void request_text(TextAnswer done) override;

 private:
  mutable std::mutex mutex_;
  std::optional<ClipboardImage> image_;
  std::vector<std::string> files_;
  std::optional<ClipboardBitmap> bitmap_;
  std::optional<std::string> text_;
  std::optional<PngBytes> png_;
  std::string failure_;
  std::string write_failure_;
};

// The offered forms of copied files (what write_files serves): the file URIs of absolute
// paths, "copy\n" and one URI a line, and the URIs joined by CRLF.
std::string file_uri(const std::string& path);
std::string gnome_copied_files(const std::vector<std::string>& paths);
std::string uri_list(const std::vector<std::string>& paths);

// Runs a function on the GTK main thread.
using MainPoster = std::function<void(std::function<void()>)>;
// The GTK clipboard ("CLIPBOARD" selection), reached through `post_main`.
std::shared_ptr<Provider> make_gtk_provider(MainPoster post_main);

// Writes through the provider; false without one or when it refuses. The provider is the
// caller's (the program's services hold the GTK one; tests hand an in-memory one).
bool write_image(Provider* provider, const ClipboardImage& picture);

// Failure text of a write the main loop never ran (it is shutting down).
inline constexpr std::string_view kNoWrite = "the clipboard could not be written";

// Blocking reads through the provider, for workers and the blocking pool; never call them on
// the main thread (GTK answers there). Without a provider the clipboard is empty.
inline constexpr std::chrono::milliseconds kReadBound{5000};
// Failure text of a read that got no answer within the bound.
inline constexpr std::string_view kNoAnswer = "the clipboard did not answer";
Result<std::vector<std::string>> read_file_list(Provider* provider, std::chrono::milliseconds bound = kReadBound);
Result<std::optional<ClipboardBitmap>> read_bitmap(Provider* provider, std::chrono::milliseconds bound = kReadBound);
bool has_bitmap(Provider* provider, std::chrono::milliseconds bound = kReadBound);
std::optional<std::string> read_text(Provider* provider, std::chrono::milliseconds bound = kReadBound);

}  // namespace vyx::clipboard
