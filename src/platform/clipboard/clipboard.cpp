/*
 * Puts pictures, copied files and text on the clipboard and reads them back, through a GTK
 * provider or one that lives in memory. The GTK provider posts its work to the main thread: a
 * write waits for the outcome, while a read returns at once and answers through a callback. The
 * free functions at the end turn those callbacks into blocking calls with a time bound. What is
 * offered to GTK stays on the heap until GTK calls the matching release function. The memory
 * provider guards all its state with one mutex.
 */
#include "platform/clipboard/clipboard.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include <gtk/gtk.h>

#include "platform/clipboard/gtk_read.hpp"

namespace vyx::clipboard {
namespace {

// What GTK serves on request: a GdkPixbuf over its own copy of the rows.
struct Offer {
  GdkPixbuf* pixbuf = nullptr;
  // Drops the reference the offer took over from the pixbuf's creation; the pixel copy goes with
  // the last reference.
  ~Offer() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

// Runs whenever a program asks for the picture. GTK encodes the pixbuf into the format named in
// `selection`, so the info number is not needed.
void serve(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  gtk_selection_data_set_pixbuf(selection, static_cast<Offer*>(data)->pixbuf);
}
void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// Runs on the main thread.
bool set_on_clipboard(const ClipboardImage& picture) {
  // The pixbuf reads width * 4 bytes for each row, so a shorter buffer would be read past its end:
  // 2 by 3 pixels need exactly 24 bytes. The cast comes first because 65536 * 65536 would wrap to
  // 0 in 32 bits.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() != std::size_t(picture.width) * picture.height * 4)
    return false;
  // The pixbuf does not copy the rows it is given, and GTK serves them long after this call, so
  // they need a heap copy of their own. The pixbuf's destroy callback deletes it.
  auto* copy = new std::vector<std::uint8_t>(picture.rgba);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width), static_cast<int>(picture.height),
      static_cast<int>(picture.width * 4),
      [](guchar*, gpointer rows) { delete static_cast<std::vector<std::uint8_t>*>(rows); }, copy);
  // Without a pixbuf the destroy callback never runs, so the copy is freed here.
  if (!pixbuf) {
    delete copy;
    return false;
  }
  auto* offer = new Offer{pixbuf};
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // TRUE keeps to the formats GTK can encode a pixbuf into, since `serve` must produce whichever
  // one is asked for.
  gtk_target_list_add_image_targets(list, 0, TRUE);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // On success GTK owns the offer and frees it through `release` when the clipboard changes.
  bool accepted = board && gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count), serve, release, offer);
  if (accepted) gtk_clipboard_set_can_store(board, targets, count);
  // GTK keeps its own copy of the targets, so the table and list go whether or not the offer was
  // accepted.
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  // After a refusal GTK does not call `release`, so the offer is still ours to free.
  if (!accepted) delete offer;
  return accepted;
}

// Copied files: every target's bytes made once, served as asked.
struct FilesOffer {
  // The position here is the info number registered with GTK, and the target entries point into
  // these strings, so the list must not change once the entries are built.
  std::vector<std::pair<std::string, std::string>> forms;  // target, bytes
};

void serve_files(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& forms = static_cast<FilesOffer*>(data)->forms;
  // `info` is the index given to GTK when the offer was made; returning without setting data
  // leaves the request unanswered.
  if (info >= forms.size()) return;
  const auto& [target, bytes] = forms[info];
  gtk_selection_data_set(selection, gdk_atom_intern(target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}
void release_files(GtkClipboard*, gpointer data) { delete static_cast<FilesOffer*>(data); }

// Runs on the main thread. Offered until another owner takes the clipboard; a clipboard manager
// (when the session runs one) keeps it after the program ends.
Status set_files_on_clipboard(const std::vector<std::string>& paths, const std::optional<PngBytes>& png) {
  std::string lines;
  // The newline goes before every path but the first, so "/a" and "/b" become "/a\n/b" with no
  // trailing newline.
  for (const auto& p : paths) lines += (lines.empty() ? "" : "\n") + p;
  auto offer = std::make_unique<FilesOffer>();
  offer->forms.emplace_back("x-special/gnome-copied-files", gnome_copied_files(paths));
  offer->forms.emplace_back("text/uri-list", uri_list(paths));
  // The PNG shifts the forms after it: UTF8_STRING is number 3 with a picture and 2 without. The
  // loop below takes the numbers from the final positions, so both cases match `serve_files`.
  if (png) offer->forms.emplace_back("image/png", std::string(png->begin(), png->end()));
  offer->forms.emplace_back("UTF8_STRING", lines);
  offer->forms.emplace_back("text/plain;charset=utf-8", lines);
  std::vector<GtkTargetEntry> targets;
  // The entries borrow the target names, so every form must be added before this loop: a growing
  // vector could move the strings.
  for (std::size_t i = 0; i < offer->forms.size(); ++i)
    targets.push_back({const_cast<gchar*>(offer->forms[i].first.c_str()), 0, static_cast<guint>(i)});
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!board) return fail("no clipboard");
  // The unique_ptr keeps ownership until GTK has accepted, so the refusal path below frees the
  // offer by itself.
  FilesOffer* held = offer.get();
  // On success GTK owns the offer and frees it through `release_files` when the clipboard changes.
  if (!gtk_clipboard_set_with_data(board, targets.data(), static_cast<guint>(targets.size()), serve_files,
                                   release_files, held))
    return fail("the clipboard refused the files");
  offer.release();
  gtk_clipboard_set_can_store(board, targets.data(), static_cast<gint>(targets.size()));
  return ok();
}

Status set_text_on_clipboard(const std::string& text) {
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!board) return fail("no clipboard");
  // GTK copies the text and returns no result, so a missing clipboard is the only failure reported
  // here.
  gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
  // A null list lets a clipboard manager store every form offered.
  gtk_clipboard_set_can_store(board, nullptr, 0);
  return ok();
}

// A write on the main thread runs there and then; from elsewhere it is posted and waited for,
// holding no lock. A main loop that does not run it (it is shutting down) is a refusal.
template <class Write>
Status write_on_main(const MainPoster& post, Write write) {
  // Waiting on the thread that runs the main loop would hold up the very task being waited for,
  // until the time ran out.
  if (g_main_context_is_owner(g_main_context_default())) return write();
  // Shared with the posted task, so that one that runs after the wait has ended still has a
  // promise to fulfil.
  auto done = std::make_shared<std::promise<Status>>();
  auto answer = done->get_future();
  post([done, write = std::move(write)]() mutable { done->set_value(write()); });
  // Running out of time does not withdraw the task, so this failure does not prove that the
  // clipboard stayed unchanged.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail(std::string(kNoWrite));
  return answer.get();
}

// The posted tasks own copies of their arguments, or the moved callback, because they may run
// after the caller has returned or stopped waiting.
class GtkProvider final : public Provider {
 public:
  explicit GtkProvider(MainPoster post) : post_(std::move(post)) {}
  bool write_image(const ClipboardImage& picture) override {
    auto done = std::make_shared<std::promise<bool>>();
    // The && below calls `get` only when the answer is ready; after a timeout a late result lands
    // in the shared promise unread.
    auto answer = done->get_future();
    post_([done, picture] { done->set_value(set_on_clipboard(picture)); });
    // A main loop that does not answer (it is shutting down) is a refusal, not a hang.
    return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get();
  }
  Status write_files(const std::vector<std::string>& paths, const std::optional<PngBytes>& png) override {
    return write_on_main(post_, [paths, png] { return set_files_on_clipboard(paths, png); });
  }
  Status write_text(const std::string& text) override {
    return write_on_main(post_, [text] { return set_text_on_clipboard(text); });
  }
  void request_file_list(FileListAnswer done) override {
    // The callback is moved out of the task when it runs, so the poster must run each task at most
    // once. The other requests work the same way.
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
  // The picture is kept twice: image() returns what was written, and the read requests serve
  // `bitmap_`, so a written picture can also be read back.
  bitmap_ = ClipboardBitmap{picture.width, picture.height, picture.rgba};
  files_.clear();
  text_.reset();
  png_.reset();
  return true;
}

Status MemoryProvider::write_files(const std::vector<std::string>& paths, const std::optional<PngBytes>& png) {
  std::lock_guard lock(mutex_);
  // Checked before anything is changed, so a failed write leaves the earlier content whole.
  if (!write_failure_.empty()) return fail(write_failure_);
  files_ = paths;
  png_ = png;
  image_.reset();
  bitmap_.reset();
  // As in the GTK offer, the paths also become the text, one a line, so a text read after copying
  // files finds them.
  std::string lines;
  for (const auto& p : paths) lines += (lines.empty() ? "" : "\n") + p;
  text_ = lines;
  return ok();
}

Status MemoryProvider::write_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!write_failure_.empty()) return fail(write_failure_);
  files_.clear();
  png_.reset();
  image_.reset();
  bitmap_.reset();
  text_ = text;
  return ok();
}

// The getters return copies made under the lock, so the caller never holds a reference into
// guarded state.
std::optional<PngBytes> MemoryProvider::png() const {
  std::lock_guard lock(mutex_);
  return png_;
}
std::optional<std::string> MemoryProvider::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}
std::vector<std::string> MemoryProvider::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}
void MemoryProvider::set_write_failure(std::string message) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(message);
}

std::optional<ClipboardImage> MemoryProvider::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

// Replaces the file list alone, unlike write_files, so a test can combine it with any picture or
// text.
void MemoryProvider::set_files(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  files_ = std::move(paths);
}
// Changes what the read requests serve; image() still returns the last written picture.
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
  png_.reset();
  // Both failure texts go too, so reads and writes that were made to fail work again.
  failure_.clear();
  write_failure_.clear();
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

std::string gnome_copied_files(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const auto& p : paths) out += "\n" + file_uri(p);
  return out;
}

std::string uri_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : "\r\n") + file_uri(p);
  return out;
}

// Each answer is taken under the lock and handed on after it, so an answer may read again.
void MemoryProvider::request_file_list(FileListAnswer done) {
  Result<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    // A failure text wins over the stored files; an empty one means that reads succeed.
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
    // A bool cannot carry an error, so a read failure shows as no picture.
    there = failure_.empty() && bitmap_.has_value();
  }
  done(there);
}
void MemoryProvider::request_text(TextAnswer done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    // Text answers have no error form either, and the failure text is not consulted here.
    answer = text_;
  }
  done(std::move(answer));
}

std::shared_ptr<Provider> make_gtk_provider(MainPoster post_main) {
  return std::make_shared<GtkProvider>(std::move(post_main));
}

bool write_image(Provider* p, const ClipboardImage& picture) {
  return p && p->write_image(picture);
}

namespace {

// Asks the provider and waits for its answer at most `bound`; none when it did not come. The
// answer may still arrive later: it then lands in the shared slot and is dropped with it.
template <class T, class Ask>
std::optional<T> await_answer(Ask ask, std::chrono::milliseconds bound) {
  // Owned jointly by the waiting call and the callback, so a late answer never touches a dead
  // stack frame.
  struct Slot {
    std::promise<T> promise;
    std::once_flag once;
  };
  auto slot = std::make_shared<Slot>();
  std::future<T> answer = slot->promise.get_future();
  // A second set_value on a promise throws, so call_once drops any answer after the first,
  // whichever thread it comes from.
  ask([slot](T value) { std::call_once(slot->once, [&] { slot->promise.set_value(std::move(value)); }); });
  // A provider that answers inside `ask`, as the memory one does, makes this return at once.
  if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

Result<std::vector<std::string>> read_file_list(Provider* p, std::chrono::milliseconds bound) {
  if (!p) return std::vector<std::string>{};
  // The result has two layers: the outer optional is empty when no answer came in time, and the
  // inner Result carries the provider's own error. The reference capture holds because the lambda
  // runs before await_answer returns.
  auto got = await_answer<Result<std::vector<std::string>>>(
      [&](FileListAnswer done) { p->request_file_list(std::move(done)); }, bound);
  if (!got) return fail(std::string(kNoAnswer));
  return std::move(*got);
}

Result<std::optional<ClipboardBitmap>> read_bitmap(Provider* p, std::chrono::milliseconds bound) {
  if (!p) return std::optional<ClipboardBitmap>{};
  auto got = await_answer<Result<std::optional<ClipboardBitmap>>>(
      [&](BitmapAnswer done) { p->request_bitmap(std::move(done)); }, bound);
  // Only silence is an error here; an answer without a picture is a success holding an empty
  // optional.
  if (!got) return fail(std::string(kNoAnswer));
  return std::move(*got);
}

bool has_bitmap(Provider* p, std::chrono::milliseconds bound) {
  if (!p) return false;
  auto got = await_answer<bool>([&](Answer<bool> done) { p->request_has_bitmap(std::move(done)); }, bound);
  // Silence within the bound counts as no picture.
  return got && *got;
}

std::optional<std::string> read_text(Provider* p, std::chrono::milliseconds bound) {
  if (!p) return std::nullopt;
  auto got = await_answer<std::optional<std::string>>(
      [&](TextAnswer done) { p->request_text(std::move(done)); }, bound);
  // Unwraps one layer: no provider, no answer in time and no text all look the same to the caller.
  return got ? std::move(*got) : std::nullopt;
}

}  // namespace vyx::clipboard
