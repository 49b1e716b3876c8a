// The application's settings file: its exact text, what reading accepts and refuses, and that an
// unusable file is kept aside instead of being overwritten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "gui_fixture.hpp"
#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::AppHarness;

TEST(SettingsFile, FirstRunFileIsTheNineLinesOfDefaults) {
  AppConfig c;
  c.has_launched_before = true;
  EXPECT_EQ(settings::serialize_app_config(c),
            "{\n"
            "  \"theme_id\": \"tape-room\",\n"
            "  \"follow_system\": false,\n"
            "  \"mark_unsigned_in_sidebar\": false,\n"
            "  \"last_full_sweep\": null,\n"
            "  \"ignored_found_paths\": [],\n"
            "  \"has_launched_before\": true,\n"
            "  \"default_checkpoint_interval_minutes\": null\n"
            "}");
}

TEST(SettingsFile, EveryFieldIsWrittenAndReadBackUnchanged) {
  AppConfig c;
  c.theme_id = "acetate";
  c.follow_system = true;
  c.mark_unsigned_in_sidebar = true;
  c.last_full_sweep = "2026-03-04T21:41:00.250+00:00";
  c.ignored_found_paths = {"C:\\Music\\Demo", "/home/ada/Sessions/Café \"Live\""};
  c.has_launched_before = true;
  c.default_checkpoint_interval_minutes = 1440;
  const std::string text = settings::serialize_app_config(c);
  EXPECT_EQ(text,
            "{\n"
            "  \"theme_id\": \"acetate\",\n"
            "  \"follow_system\": true,\n"
            "  \"mark_unsigned_in_sidebar\": true,\n"
            "  \"last_full_sweep\": \"2026-03-04T21:41:00.250+00:00\",\n"
            "  \"ignored_found_paths\": [\n"
            "    \"C:\\\\Music\\\\Demo\",\n"
            "    \"/home/ada/Sessions/Café \\\"Live\\\"\"\n"
            "  ],\n"
            "  \"has_launched_before\": true,\n"
            "  \"default_checkpoint_interval_minutes\": 1440\n"
            "}");
  auto back = settings::parse_app_config(text);
  ASSERT_TRUE(back.ok()) << back.error().chain();
  EXPECT_EQ(*back, c);
}

TEST(SettingsFile, ReadingTakesEachKeyOnItsOwnAndRefusesTheWholeFileOnAnyWrongValue) {
  struct Case {
    const char* text;
    bool valid;
    const char* theme_id;
    std::optional<std::uint32_t> interval;
  };
  const Case cases[] = {
      {"{}", true, "tape-room", std::nullopt},
      {"  {\"theme_id\": \"acetate\", \"key colour\": 3}\n", true, "acetate", std::nullopt},
      {"{\"default_checkpoint_interval_minutes\": 90}", true, "tape-room", 90},
      {"{\"last_full_sweep\": null, \"default_checkpoint_interval_minutes\": null}", true, "tape-room",
       std::nullopt},
      {"{\"unknown\": {\"nested\": [1, 2, {\"x\": null}]}}", true, "tape-room", std::nullopt},
      {"{\"follow_system\": null}", false, "", std::nullopt},
      {"{\"follow_system\": \"true\"}", false, "", std::nullopt},
      {"{\"theme_id\": null}", false, "", std::nullopt},
      {"{\"ignored_found_paths\": null}", false, "", std::nullopt},
      {"{\"default_checkpoint_interval_minutes\": -1}", false, "", std::nullopt},
      {"{\"default_checkpoint_interval_minutes\": 1.5}", false, "", std::nullopt},
      {"{\"default_checkpoint_interval_minutes\": 4294967296}", false, "", std::nullopt},
      {"{\"theme_id\": \"a\", \"theme_id\": \"b\"}", false, "", std::nullopt},
      {"\xEF\xBB\xBF{}", false, "", std::nullopt},
      {"{} x", false, "", std::nullopt},
      {"not json", false, "", std::nullopt},
      {"", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = settings::parse_app_config(c.text);
    EXPECT_EQ(r.ok(), c.valid) << c.text;
    if (!r.ok() || !c.valid) continue;
    EXPECT_EQ(r->theme_id, c.theme_id) << c.text;
    EXPECT_EQ(r->default_checkpoint_interval_minutes, c.interval) << c.text;
    EXPECT_FALSE(r->has_launched_before) << c.text;
  }
}

TEST(SettingsFile, SavingReplacesTheFileWholeAndCreatesItsFolder) {
  TempDir dir;
  const fs::path path = dir.path() / "deep" / "tamsel-gui" / "config.json";
  AppConfig c;
  c.theme_id = "midnight";
  ASSERT_TRUE(settings::save_app_config(path, c).ok());
  EXPECT_EQ(read_file(path), settings::serialize_app_config(c));
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(path.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
  const auto loaded = settings::load_app_config(path);
  EXPECT_EQ(loaded.source, settings::LoadedConfig::Source::File);
  EXPECT_EQ(loaded.config, c);
}

TEST(SettingsFile, NoFileIsAFirstRunWithDefaults) {
  TempDir dir;
  const auto loaded = settings::load_app_config(dir.path() / "config.json");
  EXPECT_EQ(loaded.source, settings::LoadedConfig::Source::Defaults);
  EXPECT_EQ(loaded.config, AppConfig{});
  EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
  EXPECT_EQ(settings::load_app_config(std::nullopt).config, AppConfig{});
}

TEST(SettingsFile, AnUnparsableFileIsMovedAsideAndTheNextStartIsNoFirstRun) {
  TempDir dir;
  const fs::path path = dir.path() / "config.json";
  const std::string broken = "{\"theme_id\": \"acetate\", \"follow_system\": null}";
  write_file(path, broken);
  const auto first = settings::load_app_config(path);
  EXPECT_EQ(first.source, settings::LoadedConfig::Source::SetAside);
  EXPECT_TRUE(first.config.has_launched_before);
  ASSERT_TRUE(first.set_aside_to.has_value());
  EXPECT_EQ(*first.set_aside_to, dir.path() / "config.json.unreadable");
  EXPECT_EQ(read_file(*first.set_aside_to), broken);
  // A fresh file stands in its place, so the next start reads it and is no first run.
  const auto next = settings::load_app_config(path);
  EXPECT_EQ(next.source, settings::LoadedConfig::Source::File);
  EXPECT_TRUE(next.config.has_launched_before);

  // A second broken file does not replace the first one set aside.
  write_file(path, "\xff\xfe not utf-8");
  const auto again = settings::load_app_config(path);
  EXPECT_EQ(again.set_aside_to, dir.path() / "config.json.unreadable-2");
  EXPECT_EQ(read_file(dir.path() / "config.json.unreadable"), broken);
}

// The settings silently back at their defaults would lose the theme, the ignored folders and the last
// check unnoticed: the start says so once, in the outcome line, with where the old file is.
TEST(SettingsFile, AnUnreadableFileIsToldOnceWithWhereItWasKept) {
  testing::AppHarness h;
  const fs::path folder = h.config_dir.path() / "tamsel-gui";
  write_file(folder / "config.json", "{\"theme_id\": \"acetate\", \"ignored_found_paths\": [\"/music/old\"]");
  {
    GuiApp app = make_gui_app(h.ports, folder);
    ASSERT_TRUE(app.jobs.outcome.has_value());
    EXPECT_FALSE(app.jobs.outcome->ok);
    EXPECT_FALSE(app.jobs.outcome_on_page) << "shown above whatever screen is on";
    EXPECT_EQ(
        app.jobs.outcome->text,
        "Your settings file couldn't be read, so the default settings are in use. The old file was kept as " +
            (folder / "config.json.unreadable").string() + ".");
    EXPECT_EQ(app.config.theme_id, AppConfig{}.theme_id);
    EXPECT_TRUE(app.config.has_launched_before) << "no first run: nothing else takes the outcome line";
    ASSERT_TRUE(AppHarness::run_until(
        app, [&] { return !app.watcher_status_rx && !app.watched_sessions_rx && !app.version_check_rx; }));
    EXPECT_EQ(app.jobs.outcome->text.rfind("Your settings file couldn't be read", 0), 0u)
        << app.jobs.outcome->text;
  }
  // Once: the next start reads the fresh file and says nothing.
  GuiApp next = make_gui_app(h.ports, folder);
  EXPECT_FALSE(next.jobs.outcome.has_value());

  // A file left in place because it could not be moved aside says where it is.
  settings::LoadedConfig stuck;
  stuck.source = settings::LoadedConfig::Source::SetAside;
  stuck.writable = false;
  EXPECT_EQ(
      settings::load_notice(stuck, folder / "config.json"),
      "Your settings file couldn't be read, so the default settings are in use; the file was left as it was "
      "at " +
          (folder / "config.json").string() + " and is not written over.");
  settings::LoadedConfig read;
  read.source = settings::LoadedConfig::Source::File;
  EXPECT_FALSE(settings::load_notice(read, folder / "config.json").has_value());
  EXPECT_FALSE(settings::load_notice(settings::LoadedConfig{}, folder / "config.json").has_value());
}

TEST(SettingsFile, AnUnusableFileThatCannotBeMovedIsNeverOverwritten) {
  TempDir dir;
  const fs::path folder = dir.path() / "tamsel-gui";
  fs::create_directories(folder);
  const fs::path path = folder / "config.json";
  write_file(path, "garbage");
  // Every name it could be moved to is taken by a folder (permissions would not stop root).
  fs::create_directories(folder / "config.json.unreadable");
  for (int n = 2; n <= 100; ++n)
    fs::create_directories(folder / ("config.json.unreadable-" + std::to_string(n)));
  const auto loaded = settings::load_app_config(path);
  EXPECT_EQ(loaded.source, settings::LoadedConfig::Source::SetAside);
  EXPECT_FALSE(loaded.writable);
  EXPECT_TRUE(loaded.config.has_launched_before);
  EXPECT_EQ(read_file(path), "garbage");
}

}  // namespace
}  // namespace tamsel::gui

namespace tamsel::gui {
namespace {

// The settings file and the themes file as a FIFO (a read would wait for a writer for ever) or as
// a link to /dev/zero (a read would never end): both are refused at once, the built-in defaults
// stand in, and the thing itself is left alone or set aside, never read.
TEST(SettingsFile, AFifoOrADeviceLinkInPlaceOfTheSettingsOrThemesIsNeverRead) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
    TempDir dir;
    const fs::path config = dir.path() / "config.json";
    const fs::path themes = dir.path() / "themes.toml";
    for (const fs::path& p : {config, themes}) {
      if (fifo) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", p);
      }
    }
    auto loaded = std::async(std::launch::async, [&] { return settings::load_app_config(config); });
    auto theme_file = std::async(std::launch::async, [&] { return theme::load_themes(dir.path()); });
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(theme_file.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto settings_read = loaded.get();
    EXPECT_EQ(settings_read.source, settings::LoadedConfig::Source::SetAside);
    EXPECT_EQ(settings_read.config.theme_id, AppConfig{}.theme_id);
    const auto themes_read = theme_file.get();
    EXPECT_FALSE(themes_read.from_file);
    EXPECT_EQ(themes_read.themes, theme::builtin_themes());
  }
}

}  // namespace
}  // namespace tamsel::gui
