// The print settings handed to WebKit: the sheet every page print starts from, and the output
// format a print to a file must name (without one WebKit writes pages that hold nothing).
#include <gtest/gtest.h>

#include "framework/webkit/print_page.hpp"

namespace vyx::framework {
namespace {

TEST(PrintPage, APrintToAFileNamesTheFormatItsFileImplies) {
  struct Case {
    const char* uri;     // nullptr: a real printer, no file
    const char* format;  // already set by the dialog, or nullptr
    const char* want;    // nullptr: still none
  };
  const Case cases[] = {
      {"file:///home/u/output.pdf", nullptr, "pdf"},
      {"file:///home/u/output.PS", nullptr, "ps"},
      {"file:///home/u/output", nullptr, "pdf"},
      {"file:///home/u.ps/output", nullptr, "pdf"},
      {"file:///home/u/output.svg", nullptr, "pdf"},
      {"file:///home/u/output.pdf", "ps", "ps"},
      {"", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    platform::GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
    if (c.uri) gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, c.uri);
    if (c.format) gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, c.format);
    name_file_format(settings.get());
    const char* got = gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT);
    SCOPED_TRACE(c.uri ? c.uri : "(no file)");
    if (c.want) EXPECT_STREQ(got, c.want);
    else EXPECT_EQ(got, nullptr);
  }
}

TEST(PrintPage, TheSheetIsA4WithoutMarginsInTheAskedOrientation) {
  for (bool landscape : {true, false}) {
    auto setup = a4_page_setup(landscape);
    EXPECT_NEAR(gtk_page_setup_get_page_width(setup.get(), GTK_UNIT_MM), landscape ? 297 : 210, 0.5);
    EXPECT_NEAR(gtk_page_setup_get_page_height(setup.get(), GTK_UNIT_MM), landscape ? 210 : 297, 0.5);
    for (auto margin : {gtk_page_setup_get_top_margin, gtk_page_setup_get_bottom_margin, gtk_page_setup_get_left_margin,
                        gtk_page_setup_get_right_margin})
      EXPECT_EQ(margin(setup.get(), GTK_UNIT_MM), 0);
  }
}

}  // namespace
}  // namespace vyx::framework
