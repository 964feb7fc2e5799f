/*
 * Prepares and runs a print through GTK's Unix print dialog and hands the result to a WebKit print
 * operation. The page setup goes in as the dialog's starting point; the settings chosen there are
 * completed with a printer name and a file format, given to the operation and kept for the next
 * print.
 */
#include "framework/webkit/print_page.hpp"

#include <string_view>

namespace vyx::framework {

platform::GObjectPtr<GtkPageSetup> a4_page_setup(bool landscape) {
  platform::Handle<GtkPaperSize, gtk_paper_size_free> a4(gtk_paper_size_new(GTK_PAPER_NAME_A4));
  platform::GObjectPtr<GtkPageSetup> setup(gtk_page_setup_new());
  gtk_page_setup_set_paper_size(setup.get(), a4.get());
  gtk_page_setup_set_orientation(setup.get(), landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  // The four setters share one signature, so one loop clears every margin; setting the paper size
  // alone would leave margins in place.
  for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                   gtk_page_setup_set_right_margin})
    set(setup.get(), 0, GTK_UNIT_MM);
  return setup;
}

void name_file_format(GtkPrintSettings* settings) {
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  // A format already present wins over the file name, and settings without an output URI are left
  // alone.
  if (!uri || !*uri || gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT)) return;
  std::string_view name(uri);
  auto dot = name.rfind('.');
  bool ps = dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos &&
            g_ascii_strcasecmp(std::string(name.substr(dot + 1)).c_str(), "ps") == 0;
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, ps ? "ps" : "pdf");
}

bool print_with_dialog(WebKitPrintOperation* operation, GtkWindow* parent, GtkPageSetup* setup,
                       platform::GObjectPtr<GtkPrintSettings>& remembered) {
  GtkWidget* widget = gtk_print_unix_dialog_new(nullptr, parent);
  auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
  // What WebKit's print operation carries out; the two formats give the file printer its choice.
  gtk_print_unix_dialog_set_manual_capabilities(
      dialog, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                   GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                   GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                   GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP));
  gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
  gtk_print_unix_dialog_set_page_setup(dialog, setup);
  if (remembered) gtk_print_unix_dialog_set_settings(dialog, remembered.get());
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  bool print = gtk_dialog_run(GTK_DIALOG(widget)) == GTK_RESPONSE_OK;
  if (print) {
    // The getter returns a new reference, which the handle owns; the printer and the page setup
    // fetched below are borrowed from the dialog, so they must be used before it is destroyed.
    platform::GObjectPtr<GtkPrintSettings> chosen(gtk_print_unix_dialog_get_settings(dialog));
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog))
      gtk_print_settings_set_printer(chosen.get(), gtk_printer_get_name(printer));
    name_file_format(chosen.get());
    webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(dialog));
    webkit_print_operation_set_print_settings(operation, chosen.get());
    remembered = std::move(chosen);
  }
  gtk_widget_destroy(widget);
  // The operation holds its own references by now, so the dialog can be gone before printing
  // starts.
  if (print) webkit_print_operation_print(operation);
  return print;
}

}  // namespace vyx::framework
