// This build tree installed into a temporary prefix (`cmake --install --prefix`): the layout, the
// desktop entry and icons, and the installed programs run from there, through their links too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "desktop_bus.hpp"
#include "install_tree.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/platform/user_service.hpp"
#include "tamsel/testing/desktop_entry.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "tamsel/testing/virtual_display.hpp"

namespace tamsel::packaging {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
namespace user_service = platform::user_service;
namespace daemon_client = ops::daemon_client;
using namespace std::chrono_literals;
using tamsel::testing::desktop_key;
using tamsel::testing::eventually;
using tamsel::testing::PrivateBus;
using tamsel::testing::ProgramProcess;
using tamsel::testing::read_file;
using tamsel::testing::ScopedEnv;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::tray::testing::TrayOnBus;

// The prefix holds characters that the desktop entry and the unit file must quote.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    prefix_ = new fs::path(root_->path() / "My Apps 100% $x");
    auto installed = install_tree(*prefix_);
    ASSERT_TRUE(installed.empty()) << installed;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete root_;
  }
  void TearDown() override {
    // Whatever the installed programs started for this store.
    end_programs_of_store(program_dir(), home_.path());
  }

  static fs::path program_dir() { return *prefix_ / "lib" / "quaverlyn"; }

  static TempDir* root_;
  static fs::path* prefix_;
  TempDir user_home_;
  ScopedEnv home_env_{"HOME", user_home_.path().string()};
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  ScopedTamselHome home_;
};
TempDir* Installed::root_ = nullptr;
fs::path* Installed::prefix_ = nullptr;

TEST_F(Installed, LayoutLinksAndNotices) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(*prefix_)) {
    if (e.is_symlink() || !e.is_directory()) files.insert(e.path().lexically_relative(*prefix_).string());
  }
  EXPECT_EQ(files, expected_files());

  for (const char* program : {"tamsel-gui", "tamsel-daemon", "tamsel-tray"}) {
    const auto real = program_dir() / program;
    const auto link = *prefix_ / "bin" / program;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << real;
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec)
        << real;
    // Relative, so that a staged tree (the package's) keeps working where it lands.
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/quaverlyn") / program);
    EXPECT_EQ(fs::canonical(link), fs::canonical(real));
  }
  // A manual page for each program, compressed as Debian keeps them: no name, no time stamp.
  for (const char* program : {"tamsel-gui", "tamsel-daemon", "tamsel-tray"}) {
    const auto page = *prefix_ / "share/man/man1" / (std::string(program) + ".1.gz");
    const std::string packed = read_file(page);
    ASSERT_GE(packed.size(), 10u) << page;
    EXPECT_EQ(packed.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << page;
    EXPECT_EQ(packed[3] & 0x08, 0) << page << ": a file name in the header";
    EXPECT_EQ(packed.substr(4, 4), std::string(4, '\0')) << page << ": a time stamp in the header";
    auto text = process::run("gzip", {"-dc", page.string()});
    ASSERT_TRUE(text.ok() && text->succeeded()) << page;
    EXPECT_NE(text->out.find(".SH NAME\n" + std::string(program) + " \\- "), std::string::npos) << text->out;
  }
  const auto doc = *prefix_ / "share/doc/quaverlyn";
  EXPECT_EQ(read_file(doc / "fonts/Archivo-OFL.txt"),
            read_file(fs::path(TAMSEL_SOURCE_DIR) / "gui/assets/fonts/OFL.txt"));
  EXPECT_EQ(read_file(doc / "fonts/DejaVu-copyright"),
            read_file("/usr/share/doc/fonts-dejavu-core/copyright"));
  const auto notice = read_file(doc / "copyright");
  EXPECT_NE(notice.find("fonts/Archivo-OFL.txt"), std::string::npos) << notice;
  EXPECT_NE(notice.find("fonts/DejaVu-copyright"), std::string::npos) << notice;
}

TEST_F(Installed, DesktopEntryAndIcons) {
  const auto entry = *prefix_ / "share/applications/quaverlyn.desktop";
  auto validated = process::run("desktop-file-validate", {entry.string()});
  ASSERT_TRUE(validated.ok()) << "desktop-file-validate (desktop-file-utils) is missing";
  EXPECT_EQ(validated->exit_code, 0) << validated->out << validated->err;
  EXPECT_EQ(validated->out + validated->err, "");
  // Read as the desktop reads it: the installed program by its full path, quoting and all.
  EXPECT_EQ(tamsel::testing::desktop_exec_argv(entry),
            (std::vector<std::string>{(*prefix_ / "bin/tamsel-gui").string()}));
  EXPECT_EQ(desktop_key(entry, "Name"), "Quaverlyn");
  EXPECT_EQ(desktop_key(entry, "Type"), "Application");
  EXPECT_EQ(desktop_key(entry, "Icon"), "quaverlyn");
  EXPECT_EQ(desktop_key(entry, "Categories"), "AudioVideo;Audio;");
  // The window's class, so that the desktop puts the window under the menu's entry.
  EXPECT_EQ(desktop_key(entry, "StartupWMClass"), "Quaverlyn");

  for (int size : kIconSizes) {
    const auto icon = *prefix_ / fmt::format("share/icons/hicolor/{0}x{0}/apps/quaverlyn.png", size);
    auto png = png_header(icon);
    ASSERT_TRUE(png.has_value()) << icon;
    EXPECT_EQ(png->width, size) << icon;
    EXPECT_EQ(png->height, size) << icon;
    EXPECT_EQ(png->colour_type, 6) << icon << ": RGBA, so that the logo's transparency stays";
  }
}

// `tamsel-daemon install` run through the link registers the program in the program folder: a
// unit file where a user service manager answers (a stand-in systemctl here), an autostart entry
// and a watcher started from there elsewhere.
TEST_F(Installed, WatcherRegistrationNamesTheInstalledProgram) {
  const auto daemon = program_dir() / "tamsel-daemon";
  const auto link = *prefix_ / "bin" / "tamsel-daemon";
  {
    TempDir bin;
    tamsel::testing::write_script(bin.path() / "systemctl", "exit 0\n");
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    auto installed = process::run(link, {"install"});
    ASSERT_TRUE(installed.ok());
    ASSERT_EQ(installed->exit_code, 0) << installed->err;
    const auto unit = config_.path() / "systemd/user/tamsel-daemon.service";
    EXPECT_EQ(user_service::registration_starts(daemon), true) << read_file(unit);
    // The unit's own quoting: "%" doubled.
    EXPECT_NE(read_file(unit).find("ExecStart=\"" + root_->path().string() +
                                   "/My Apps 100%% $x/lib/quaverlyn/tamsel-daemon\"\n"),
              std::string::npos)
        << read_file(unit);
    auto removed = process::run(link, {"uninstall"});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed->exit_code, 0) << removed->err;
    EXPECT_FALSE(fs::exists(unit));
  }
  // A systemctl that finds no user service manager.
  TempDir bin;
  tamsel::testing::write_script(bin.path() / "systemctl", "exit 1\n");
  ScopedEnv no_manager("PATH", bin.path().string() + ":/usr/bin:/bin");
  auto installed = process::run(link, {"install"});
  ASSERT_TRUE(installed.ok());
  ASSERT_EQ(installed->exit_code, 0) << installed->err;
  EXPECT_EQ(user_service::registration_starts(daemon), true);
  // The log-on skips the entry once the installed program is gone.
  EXPECT_EQ(desktop_key(config_.path() / "autostart/tamsel-daemon.desktop", "TryExec"), daemon.string());
  auto pid = daemon_client::running_watcher_pid();
  ASSERT_TRUE(pid.ok() && pid->has_value());
  auto running = process::running_program(**pid);
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->path, daemon);
  auto removed = process::run(link, {"uninstall"});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->exit_code, 0) << removed->err;
  EXPECT_EQ(user_service::registration_starts(daemon), std::nullopt);
  EXPECT_FALSE(daemon_client::request_version().ok());
}

// scripts/uninstall takes back what scripts/run installed under ~/.local: the watcher's registration
// and the running watcher, and every file of the install; the user's other files there stay.
TEST_F(Installed, TheUninstallScriptRemovesThePerUserInstall) {
  const auto local = user_home_.path() / ".local";
  const auto installed = install_tree(local);
  ASSERT_TRUE(installed.empty()) << installed;
  tamsel::testing::write_file(local / "bin" / "my-tool", "mine");
  tamsel::testing::write_file(local / "share/applications/mine.desktop", "mine");
  TempDir bin;
  tamsel::testing::write_script(bin.path() / "systemctl", "exit 1\n");
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  const auto daemon = local / "lib/quaverlyn/tamsel-daemon";
  auto registered = process::run(local / "bin/tamsel-daemon", {"install"});
  ASSERT_TRUE(registered.ok() && registered->exit_code == 0) << registered->err;
  ASSERT_EQ(user_service::registration_starts(daemon), true);
  ASSERT_TRUE(daemon_client::request_version().ok());

  auto removed = process::run(fs::path(TAMSEL_SOURCE_DIR) / "scripts/uninstall", {});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->exit_code, 0) << removed->out << removed->err;
  EXPECT_EQ(user_service::registration_starts(daemon), std::nullopt);
  EXPECT_FALSE(daemon_client::request_version().ok());
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(local)) {
    if (e.is_symlink() || !e.is_directory()) left.insert(e.path().lexically_relative(local).string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"bin/my-tool", "share/applications/mine.desktop"}));
}

// The installed programs on a desktop of the test's own (a virtual display and a session bus).
class InstalledOnADesktop : public Installed {
 protected:
  void SetUp() override { TAMSEL_REQUIRE_DISPLAY(display_); }
  void TearDown() override {
    (void)process::run(program_dir() / "tamsel-daemon", {"uninstall"});
    Installed::TearDown();
  }
  // Processes of this store running `program` from the program folder.
  std::vector<pid_t> running(const char* program) const {
    return programs_of_store(program_dir() / program, home_.path());
  }
  static std::string tray_item(pid_t pid) { return fmt::format("org.kde.StatusNotifierItem-{}-1", pid); }

  tamsel::testing::VirtualDisplay display_;
  ScopedEnv display_env_{"DISPLAY", display_.name()};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  // The window's OpenGL driver leaks a little when it closes; the programs' own leaks are checked
  // by the tests of their build folder.
  ScopedEnv asan_{"ASAN_OPTIONS",
                  std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
                      ":detect_leaks=0"};
  PrivateBus bus_;
  ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  // A systemctl that finds no user service manager: the watcher is an autostart entry.
  TempDir bin_;
  bool stand_in_ = (tamsel::testing::write_script(bin_.path() / "systemctl", "exit 1\n"), true);
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

// Started through its link, the application's first start turns on the watcher beside it and
// starts the tray beside it; the tray opens the application beside it, started through its own
// link too.
TEST_F(InstalledOnADesktop, EachProgramFindsItsSiblings) {
  ProgramProcess gui(*prefix_ / "bin" / "tamsel-gui", {});
  const auto daemon = program_dir() / "tamsel-daemon";
  ASSERT_TRUE(eventually([] { return daemon_client::request_status().ok(); }, 60s)) << gui.err();
  EXPECT_EQ(user_service::registration_starts(daemon), true);
  auto pid = daemon_client::running_watcher_pid();
  ASSERT_TRUE(pid.ok() && pid->has_value());
  EXPECT_EQ(process::running_program(**pid)->path, daemon);

  ASSERT_TRUE(eventually([&] { return running("tamsel-tray").size() == 1; })) << gui.err();
  const pid_t tray = running("tamsel-tray").front();
  TrayOnBus item(bus_, tray_item(tray));
  ASSERT_TRUE(eventually([&] { return item.menu_holds("Open Quaverlyn"); }));
  ASSERT_TRUE(item.click("Open Quaverlyn"));
  // The one started here runs from the program folder too.
  ASSERT_TRUE(eventually([&] { return running("tamsel-gui").size() == 2; }))
      << "the tray started the application beside it";
  ASSERT_TRUE(item.click("Quit"));
  ASSERT_TRUE(eventually([&] { return running("tamsel-tray").empty(); }));

  ProgramProcess linked_tray(*prefix_ / "bin" / "tamsel-tray", {});
  TrayOnBus linked(bus_, tray_item(linked_tray.pid()));
  ASSERT_TRUE(eventually([&] { return linked.menu_holds("Open Quaverlyn"); })) << linked_tray.err();
  ASSERT_TRUE(linked.click("Open Quaverlyn"));
  ASSERT_TRUE(eventually([&] { return running("tamsel-gui").size() == 3; }))
      << "the tray started through its link started the application beside it";
  ASSERT_TRUE(linked.click("Quit"));
  EXPECT_EQ(linked_tray.wait(10s), 0) << linked_tray.err();
  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

// An install over a running tray (its program file replaced, as a package upgrade does): the next
// start of the application ends that tray and starts the one installed now.
TEST_F(InstalledOnADesktop, TheApplicationReplacesATrayInstalledOver) {
  tamsel::testing::write_file(config_.path() / "tamsel-gui" / "config.json",
                              "{\"has_launched_before\": true}");
  const auto tray = program_dir() / "tamsel-tray";
  ProgramProcess old_tray(tray, {});
  TrayOnBus old_item(bus_, tray_item(old_tray.pid()));
  ASSERT_TRUE(eventually([&] { return old_item.menu_holds("Quit"); })) << old_tray.err();

  const auto fresh = program_dir() / ".tamsel-tray.new";
  tamsel::testing::copy_program(fs::path(TAMSEL_BIN_DIR) / "tamsel-tray", fresh);
  fs::rename(fresh, tray);
  ASSERT_TRUE(process::running_program(old_tray.pid())->replaced);

  ProgramProcess gui(*prefix_ / "bin" / "tamsel-gui", {});
  EXPECT_EQ(old_tray.wait(60s), 0) << old_tray.err();
  ASSERT_TRUE(eventually([&] { return running("tamsel-tray").size() == 1; }, 60s)) << gui.err();
  const pid_t now = running("tamsel-tray").front();
  EXPECT_NE(now, old_tray.pid());
  EXPECT_FALSE(process::running_program(now)->replaced);
  TrayOnBus item(bus_, tray_item(now));
  EXPECT_TRUE(eventually([&] { return item.menu_holds("Quit"); }));
  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

// The watcher registered from a build folder; then the installed application starts: the watcher
// is now the installed one, so the build folder can go.
TEST_F(InstalledOnADesktop, TheInstalledApplicationTakesTheWatcherOverFromABuildFolder) {
  TempDir build;
  const auto built = build.path() / "bin" / "tamsel-daemon";
  tamsel::testing::copy_program(fs::path(TAMSEL_BIN_DIR) / "tamsel-daemon", built);
  auto registered = process::run(built, {"install"});
  ASSERT_TRUE(registered.ok() && registered->exit_code == 0) << registered->err;
  ASSERT_EQ(user_service::registration_starts(built), true);
  tamsel::testing::write_file(config_.path() / "tamsel-gui" / "config.json",
                              "{\"has_launched_before\": true}");

  const auto daemon = program_dir() / "tamsel-daemon";
  ProgramProcess gui(*prefix_ / "bin" / "tamsel-gui", {});
  ASSERT_TRUE(eventually([&] { return user_service::registration_starts(daemon) == true; }, 60s))
      << gui.err();
  ASSERT_TRUE(eventually([&] {
    auto pid = daemon_client::running_watcher_pid();
    if (!pid.ok() || !pid->has_value()) return false;
    auto program = process::running_program(**pid);
    return program.ok() && program->path == daemon;
  }));
  fs::remove_all(build.path() / "bin");
  EXPECT_TRUE(daemon_client::request_status().ok());
  gui.signal(SIGTERM);
  EXPECT_EQ(gui.wait(20s), 0) << gui.err();
}

}  // namespace
}  // namespace tamsel::packaging
