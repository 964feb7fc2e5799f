// The page's print (window.print()) on GTK: our own print dialog, then WebKit's print operation
// with the settings chosen there.
//
// WebKit's own dialog offers no output format for the "Print to File" printer, so the settings it
// hands over name none, and WebKit then writes a file whose pages hold nothing. The dialog here
// offers PDF and PostScript, and a print to a file always names its format.
#pragma once
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include "platform/glib_handles.hpp"

namespace vyx::framework {

// A4 without margins, in the given orientation (the pages print one picture filling the sheet).
platform::GObjectPtr<GtkPageSetup> a4_page_setup(bool landscape);

// A print to a file (an output URI) without an output format gets the format its file name
// implies: "ps" for a ".ps" file, "pdf" otherwise. Settings for a real printer stay as they are.
void name_file_format(GtkPrintSettings* settings);

// Shows the print dialog over `parent` (modal; GTK runs a nested loop meanwhile, as WebKit's own
// dialog does) starting from `remembered` and `setup`, then prints `operation` with the choice.
// The chosen settings become `remembered`, so the next print proposes the same printer and file.
// False when the dialog was cancelled.
bool print_with_dialog(WebKitPrintOperation* operation, GtkWindow* parent, GtkPageSetup* setup,
                       platform::GObjectPtr<GtkPrintSettings>& remembered);

}  // namespace vyx::framework
