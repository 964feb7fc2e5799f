#include "platform/clipboard/clipboard.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include <gtk/gtk.h>

#include "platform/clipboard/gtk_read.hpp"

namespace vyx::clipboard {
namespace {

std::mutex provider_mutex;
std::shared_ptr<Provider>& provider_slot() {
  static std::shared_ptr<Provider> p;
  return p;
}

// What GTK serves on request: a GdkPixbuf over its own copy of the rows.
struct Offer {
  GdkPixbuf* pixbuf = nullptr;
  ~Offer() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

void serve(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  gtk_selection_data_set_pixbuf(selection, static_cast<Offer*>(data)->pixbuf);
}
void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// Runs on the main thread.
bool set_on_clipboard(const ClipboardImage& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() != std::size_t(picture.width) * picture.height * 4)
    return false;
  auto* copy = new std::vector<std::uint8_t>(picture.rgba);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width), static_cast<int>(picture.height),
      static_cast<int>(picture.width * 4),
      [](guchar*, gpointer rows) { delete static_cast<std::vector<std::uint8_t>*>(rows); }, copy);
  if (!pixbuf) {
    delete copy;
    return false;
  }
  auto* offer = new Offer{pixbuf};
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(list, 0, TRUE);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // On success GTK owns the offer and frees it through `release` when the clipboard changes.
  bool accepted = board && gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count), serve, release, offer);
  if (accepted) gtk_clipboard_set_can_store(board, targets, count);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!accepted) delete offer;
  return accepted;
}

class GtkProvider final : public Provider {
 public:
  explicit GtkProvider(MainPoster post) : post_(std::move(post)) {}
  bool write_image(const ClipboardImage& picture) override {
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    post_([done, picture] { done->set_value(set_on_clipboard(picture)); });
    // A main loop that does not answer (it is shutting down) is a refusal, not a hang.
    return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get();
  }
  void request_file_list(FileListAnswer done) override {
    post_([done = std::move(done)]() mutable { gtk_request_file_list(std::move(done)); });
  }
  void request_bitmap(BitmapAnswer done) override {
    post_([done = std::move(done)]() mutable { gtk_request_bitmap(std::move(done)); });
  }
  void request_has_bitmap(Answer<bool> done) override {
    post_([done = std::move(done)]() mutable { gtk_request_has_bitmap(std::move(done)); });
  }
  void request_text(TextAnswer done) override {
    post_([done = std::move(done)]() mutable { gtk_request_text(std::move(done)); });
  }

 private:
  MainPoster post_;
};

}  // namespace

// Like a desktop clipboard, a new picture replaces everything that was on it.
bool MemoryProvider::write_image(const ClipboardImage& picture) {
  std::lock_guard lock(mutex_);
  image_ = picture;
  bitmap_ = ClipboardBitmap{picture.width, picture.height, picture.rgba};
  files_.clear();
  text_.reset();
  return true;
}

std::optional<ClipboardImage> MemoryProvider::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

void MemoryProvider::set_files(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  files_ = std::move(paths);
}
void MemoryProvider::set_bitmap(std::optional<ClipboardBitmap> bitmap) {
  std::lock_guard lock(mutex_);
  bitmap_ = std::move(bitmap);
}
void MemoryProvider::set_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}
void MemoryProvider::set_read_failure(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}
void MemoryProvider::clear() {
  std::lock_guard lock(mutex_);
  image_.reset();
  files_.clear();
  bitmap_.reset();
  text_.reset();
  failure_.clear();
}

// Each answer is taken under the lock and handed on after it, so an answer may read again.
void MemoryProvider::request_file_list(FileListAnswer done) {
  Result<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    answer = failure_.empty() ? Result<std::vector<std::string>>(files_) : fail(failure_);
  }
  done(std::move(answer));
}
void MemoryProvider::request_bitmap(BitmapAnswer done) {
  Result<std::optional<ClipboardBitmap>> answer;
  {
    std::lock_guard lock(mutex_);
    answer = failure_.empty() ? Result<std::optional<ClipboardBitmap>>(bitmap_) : fail(failure_);
  }
  done(std::move(answer));
}
void MemoryProvider::request_has_bitmap(Answer<bool> done) {
  bool there = false;
  {
    std::lock_guard lock(mutex_);
    there = failure_.empty() && bitmap_.has_value();
  }
  done(there);
}
void MemoryProvider::request_text(TextAnswer done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    answer = text_;
  }
  done(std::move(answer));
}

std::shared_ptr<Provider> make_gtk_provider(MainPoster post_main) {
  return std::make_shared<GtkProvider>(std::move(post_main));
}

void set_provider(std::shared_ptr<Provider> p) {
  std::lock_guard lock(provider_mutex);
  provider_slot() = std::move(p);
}

std::shared_ptr<Provider> provider() {
  std::lock_guard lock(provider_mutex);
  return provider_slot();
}

bool write_image(const ClipboardImage& picture) {
  auto p = provider();
  return p && p->write_image(picture);
}

namespace {

// Asks the provider and waits for its answer at most `bound`; none when it did not come. The
// answer may still arrive later: it then lands in the shared slot and is dropped with it.
template <class T, class Ask>
std::optional<T> await_answer(Ask ask, std::chrono::milliseconds bound) {
  struct Slot {
    std::promise<T> promise;
    std::once_flag once;
  };
  auto slot = std::make_shared<Slot>();
  std::future<T> answer = slot->promise.get_future();
  ask([slot](T value) { std::call_once(slot->once, [&] { slot->promise.set_value(std::move(value)); }); });
  if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

Result<std::vector<std::string>> read_file_list(std::chrono::milliseconds bound) {
  auto p = provider();
  if (!p) return std::vector<std::string>{};
  auto got = await_answer<Result<std::vector<std::string>>>(
      [&](FileListAnswer done) { p->request_file_list(std::move(done)); }, bound);
  if (!got) return fail(std::string(kNoAnswer));
  return std::move(*got);
}

Result<std::optional<ClipboardBitmap>> read_bitmap(std::chrono::milliseconds bound) {
  auto p = provider();
  if (!p) return std::optional<ClipboardBitmap>{};
  auto got = await_answer<Result<std::optional<ClipboardBitmap>>>(
      [&](BitmapAnswer done) { p->request_bitmap(std::move(done)); }, bound);
  if (!got) return fail(std::string(kNoAnswer));
  return std::move(*got);
}

bool has_bitmap(std::chrono::milliseconds bound) {
  auto p = provider();
  if (!p) return false;
  auto got = await_answer<bool>([&](Answer<bool> done) { p->request_has_bitmap(std::move(done)); }, bound);
  return got && *got;
}

std::optional<std::string> read_text(std::chrono::milliseconds bound) {
  auto p = provider();
  if (!p) return std::nullopt;
  auto got = await_answer<std::optional<std::string>>(
      [&](TextAnswer done) { p->request_text(std::move(done)); }, bound);
  return got ? std::move(*got) : std::nullopt;
}

}  // namespace vyx::clipboard
