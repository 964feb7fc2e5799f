// A drop target for the window checks: a GTK 3 window that accepts text/uri-list (copy) and
// prints each list it receives, one URI a line, then "drop-end", on standard output.
// drop_window <x> <y> <width> <height>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) std::printf("%s\n", *u);
  std::printf("drop-end\n");
  std::fflush(stdout);
  g_strfreev(uris);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: drop_window <x> <y> <width> <height>\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "vyx-drop-target");
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  GtkWidget* label = gtk_label_new("drop here");
  gtk_container_add(GTK_CONTAINER(window), label);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("drop-ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
