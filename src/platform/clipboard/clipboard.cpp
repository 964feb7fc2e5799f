#include "platform/clipboard/clipboard.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include <gtk/gtk.h>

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

 private:
  MainPoster post_;
};

}  // namespace

bool MemoryProvider::write_image(const ClipboardImage& picture) {
  std::lock_guard lock(mutex_);
  image_ = picture;
  return true;
}

std::optional<ClipboardImage> MemoryProvider::image() const {
  std::lock_guard lock(mutex_);
  return image_;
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

}  // namespace vyx::clipboard
