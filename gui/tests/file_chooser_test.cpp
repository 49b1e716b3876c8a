// The native choosers as GTK is given them, on a virtual display: a save chooser asks before it
// replaces a file that exists and proposes the name asked for; an open chooser narrows what it
// shows to the filter's extensions.
#include "tamsel/gui/runner/file_chooser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "tamsel/testing/virtual_display.hpp"

// GTK starts fontconfig, whose caches stay allocated until the process ends and are not all
// reachable by then; they are fontconfig's own, not a leak of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace tamsel::gui::runner {
namespace {

using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;

// Whether `filter` shows a file named `name`.
bool shows(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

TEST(FileChooser, SavingAsksBeforeReplacingAndOpeningFiltersByExtension) {
  tamsel::testing::VirtualDisplay display;
  TAMSEL_REQUIRE_DISPLAY(display);
  ScopedEnv display_env("DISPLAY", display.name());
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempDir desktop;

  PickRequest save;
  save.title = "Choose where to save your key backup";
  save.start_folder = desktop.path();
  save.default_name = "night-drive--take-2--key-backup.json";
  GtkFileChooserNative* saver = new_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, save);
  GtkFileChooser* s = GTK_FILE_CHOOSER(saver);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(s));
  gchar* name = gtk_file_chooser_get_current_name(s);
  EXPECT_STREQ(name, "night-drive--take-2--key-backup.json");
  g_free(name);
  EXPECT_STREQ(gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(saver)), "Choose where to save your key backup");
  g_object_unref(saver);

  PickRequest open;
  open.title = "Choose a key backup file";
  open.filters = {FileFilter{"Key backup", {"json"}}};
  GtkFileChooserNative* opener = new_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, open);
  GtkFileChooser* o = GTK_FILE_CHOOSER(opener);
  EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(o));
  GSList* filters = gtk_file_chooser_list_filters(o);
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = static_cast<GtkFileFilter*>(filters->data);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Key backup");
  EXPECT_TRUE(shows(filter, "night-key-backup.json"));
  EXPECT_FALSE(shows(filter, "night-key-backup.txt"));
  EXPECT_FALSE(shows(filter, "json"));
  g_slist_free(filters);
  g_object_unref(opener);
}

}  // namespace
}  // namespace tamsel::gui::runner
