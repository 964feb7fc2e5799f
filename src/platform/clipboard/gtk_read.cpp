/*
 * Reads the desktop clipboard through GTK's asynchronous requests and turns what arrives into
 * paths, RGBA rows or text. Each request moves the caller's answer to the heap and passes it to
 * GTK as user data; the callback that finishes the request takes it back and calls it. A file list
 * needs two rounds, first the targets on offer and then the content of the preferred one. The two
 * converters at the end work on plain memory and need no clipboard.
 */
#include "platform/clipboard/gtk_read.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

namespace vyx::clipboard {
namespace {

GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// GTK's callbacks take one pointer of user data: the answer, owned until the callback runs.
template <class A>
gpointer hold(A done) {
  return new A(std::move(done));
}
template <class A>
A take(gpointer data) {
  // Frees the heap copy on return, so each held answer may be taken only once. The type must be
  // the one given to `hold`, as nothing checks the cast.
  std::unique_ptr<A> owned(static_cast<A*>(data));
  return std::move(*owned);
}

std::string uri_to_path(const char* uri) {
  gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  if (!file) return {};
  std::string path(file);
  g_free(file);
  return path;
}

bool targets_include(GdkAtom* targets, gint count, const char* name) {
  // Atoms are interned, so equal names give equal atoms and no text needs comparing.
  GdkAtom wanted = gdk_atom_intern_static_string(name);
  for (gint i = 0; i < count; ++i)
    if (targets[i] == wanted) return true;
  return false;
}

void on_copied_files(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto done = take<FileListAnswer>(user);
  std::vector<std::string> paths;
  // Missing data, or a length of zero or less, ends as an empty list, not as an error.
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (bytes && length > 0) paths = paths_from_uri_lines(std::string_view(reinterpret_cast<const char*>(bytes), std::size_t(length)));
  done(std::move(paths));
}

// GTK keeps ownership of what it hands to these callbacks (the URIs, the text, the pixbuf).
void on_uris(GtkClipboard*, gchar** uris, gpointer user) {
  auto done = take<FileListAnswer>(user);
  std::vector<std::string> paths;
  // The array ends with a null entry, and the array itself may be null when nothing could be read.
  for (gchar** u = uris; u && *u; ++u)
    if (auto path = uri_to_path(*u); !path.empty()) paths.push_back(std::move(path));
  done(std::move(paths));
}

void on_file_targets(GtkClipboard* clip, GdkAtom* targets, gint count, gpointer user) {
  // The file managers' own list first: it is what Files and Nemo put for copied files, beside
  // a text/uri-list that some of them fill with the same URIs.
  if (targets_include(targets, count, "x-special/gnome-copied-files")) {
    // `user` is passed on untaken: the next callback now owns the answer. Each branch must hand it
    // on or take it exactly once, or it leaks or is freed twice.
    gtk_clipboard_request_contents(clip, gdk_atom_intern_static_string("x-special/gnome-copied-files"),
                                   on_copied_files, user);
  } else if (targets_include(targets, count, "text/uri-list")) {
    gtk_clipboard_request_uris(clip, on_uris, user);
  } else {
    take<FileListAnswer>(user)(std::vector<std::string>{});
  }
}

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer user) {
  auto done = take<BitmapAnswer>(user);
  // No pixbuf means that there is no picture to read, which is an answer and not a failure.
  if (!pixbuf) {
    done(std::optional<ClipboardBitmap>{});
    return;
  }
  auto bitmap = rgba_from_pixels(gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf),
                                 gdk_pixbuf_get_height(pixbuf), gdk_pixbuf_get_rowstride(pixbuf),
                                 gdk_pixbuf_get_n_channels(pixbuf), gdk_pixbuf_get_bits_per_sample(pixbuf));
  if (!bitmap) {
    done(fail(bitmap.error()));
    return;
  }
  done(std::optional<ClipboardBitmap>(std::move(*bitmap)));
}

void on_image_targets(GtkClipboard*, GdkAtom* targets, gint count, gpointer user) {
  // The count is tested first so that a failed target request never reaches GTK's check. FALSE
  // accepts any image format GTK can read, not only those it can write.
  take<Answer<bool>>(user)(count > 0 && gtk_targets_include_image(targets, count, FALSE));
}

void on_text(GtkClipboard*, const gchar* text, gpointer user) {
  auto done = take<TextAnswer>(user);
  if (!text) {
    done(std::nullopt);
    return;
  }
  done(std::string(text));
}

}  // namespace

void gtk_request_file_list(FileListAnswer done) {
  GtkClipboard* clip = board();
  if (!clip) return done(fail("no clipboard"));
  // From here on the callback owns the answer, so nothing after this line may use `done`.
  gtk_clipboard_request_targets(clip, on_file_targets, hold(std::move(done)));
}

void gtk_request_bitmap(BitmapAnswer done) {
  GtkClipboard* clip = board();
  if (!clip) return done(fail("no clipboard"));
  gtk_clipboard_request_image(clip, on_image, hold(std::move(done)));
}

void gtk_request_has_bitmap(Answer<bool> done) {
  GtkClipboard* clip = board();
  if (!clip) return done(false);
  gtk_clipboard_request_targets(clip, on_image_targets, hold(std::move(done)));
}

void gtk_request_text(TextAnswer done) {
  GtkClipboard* clip = board();
  if (!clip) return done(std::nullopt);
  gtk_clipboard_request_text(clip, on_text, hold(std::move(done)));
}

Result<ClipboardBitmap> rgba_from_pixels(const std::uint8_t* pixels, int width, int height, int rowstride,
                                         int channels, int bits_per_sample) {
  if (!pixels || width <= 0 || height <= 0) return fail("the clipboard picture is empty");
  if (bits_per_sample != 8 || (channels != 3 && channels != 4))
    return fail(fmt::format("unsupported pixel layout: {} channels of {} bits", channels, bits_per_sample));
  // Also rules out a negative stride, which would turn into a huge offset in the size_t arithmetic
  // below.
  if (rowstride < width * channels) return fail("the clipboard picture's rows are too short");
  ClipboardBitmap out;
  out.width = std::uint64_t(width);
  out.height = std::uint64_t(height);
  out.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
  std::uint8_t* to = out.rgba.data();
  for (int y = 0; y < height; ++y) {
    // Rows may be padded: 5 pixels of 3 channels fill 15 bytes, yet with a stride of 16 the next
    // row starts at byte 16. Only the pixel bytes are read, so a last row without padding works
    // too.
    const std::uint8_t* from = pixels + std::size_t(y) * std::size_t(rowstride);
    for (int x = 0; x < width; ++x, from += channels, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      // Pixels without an alpha channel become fully opaque.
      to[3] = channels == 4 ? from[3] : 0xFF;
    }
  }
  return out;
}

std::vector<std::string> paths_from_uri_lines(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // A last line without a newline moves `start` to the end of the text, which stops the loop.
    start = end == std::string_view::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    // A '#' starts a comment in a URI list, and "copy" or "cut" is the verb heading the file
    // managers' form. The verb is dropped, so cut files read just like copied ones.
    if (line.empty() || line.front() == '#' || line == "copy" || line == "cut") continue;
    if (auto path = uri_to_path(std::string(line).c_str()); !path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace vyx::clipboard
