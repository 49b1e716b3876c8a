// `tamsel-daemon install` and `uninstall` run as real processes.
#include "tamsel/daemon/service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "daemon_process.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/platform/user_service.hpp"
#include "tamsel/testing/desktop_entry.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;
namespace daemon_client = ops::daemon_client;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using testing::ScopedEnv;

// A copy of the watcher program in a folder whose name needs quoting.
std::filesystem::path copy_daemon(const TempDir& dir, const std::string& folder) {
  auto exe = dir.path() / folder / "tamsel-daemon";
  tamsel::testing::copy_program(testing::kDaemon, exe);
  return exe;
}

// Whether a process runs (a zombie no longer does).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or a `)`, so the search
  // starts from the end: in "42 (a) b) S 1" the state is the S two characters after the last `)`.
  // A process that is gone leaves the text empty, which gives false.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Gives each test its own home and configuration folder. config_ has to be declared before xdg_,
// whose initializer reads its path.
class ServiceInstall : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the test's home is still in force when the watcher
  // is looked up.
  void TearDown() override {
    // Never leave a watcher of a test running.
    (void)service::stop_running_watcher(10s);
  }
  tamsel::testing::ScopedTamselHome home_;
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
};

// Without a user service manager (as on this machine): an autostart entry and a watcher started
// at once.
TEST_F(ServiceInstall, AutostartWhereNoServiceManagerRuns) {
  if (platform::user_service::user_manager_available()) GTEST_SKIP() << "a user service manager runs here";
  TempDir apps;
  // The space, the percent sign and the dollar sign are all special in a desktop entry's Exec
  // line, so the path comes back whole only if they are escaped.
  const auto exe = copy_daemon(apps, "My Apps 100% $x");
  const auto entry = config_.path() / "autostart" / "tamsel-daemon.desktop";

  auto installed = process::run(exe, {"install"});
  ASSERT_TRUE(installed.ok());
  ASSERT_EQ(installed->exit_code, 0) << installed->err;
  EXPECT_EQ(installed->out, "Installed and started the \"tamsel-daemon\" autostart entry.\n");
  // Compares parsed arguments, so the exact quoting does not matter. The home goes through env
  // because a desktop session that starts the entry does not have this test's TAMSEL_HOME.
  EXPECT_EQ(tamsel::testing::desktop_exec_argv(entry),
            (std::vector<std::string>{"env", "TAMSEL_HOME=" + home_.path().string(), exe.string()}))
      << read_file(entry);
  auto first = daemon_client::running_watcher_pid();
  ASSERT_TRUE(first.ok() && first->has_value());
  // The kernel's link names the file being executed, which shows that install started the copy and
  // not the program at kDaemon.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(**first) + "/exe"), exe);
  // Its output goes to a log beside the socket path.
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "run" / "daemon.log"));

  // Installing again replaces the running watcher.
  auto again = process::run(exe, {"install"});
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->exit_code, 0) << again->err;
  auto second = daemon_client::running_watcher_pid();
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_NE(**first, **second);
  // There is no wait here: the old watcher must have ended by the time install returns, which a
  // new process id alone would not show.
  EXPECT_FALSE(alive(**first));

  auto removed = process::run(exe, {"uninstall"});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->exit_code, 0) << removed->err;
  EXPECT_EQ(removed->out, "Removed the \"tamsel-daemon\" autostart entry.\n");
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(daemon_client::request_version().ok());

  // Nothing left to remove: the failure names the entry.
  auto nothing = process::run(exe, {"uninstall"});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->exit_code, 1);
  EXPECT_EQ(nothing->err, "Error: failed to remove the autostart entry " + entry.string() +
                              "\n\nCaused by:\n    No such file or directory\n");

  // A watcher started by hand, without an entry: it is stopped, and that is a success.
  tamsel::testing::ProgramProcess by_hand(exe, {});
  // Uninstall has to wait for the watcher to answer: with neither an entry nor a running watcher
  // it exits with 1, as above.
  ASSERT_TRUE(testing::wait_for_watcher()) << by_hand.err();
  auto stopped = process::run(exe, {"uninstall"});
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->exit_code, 0) << stopped->err;
  EXPECT_EQ(stopped->out, "Stopped the watcher; no \"tamsel-daemon\" autostart entry was installed.\n");
  EXPECT_TRUE(by_hand.wait(10s).has_value());
  EXPECT_FALSE(daemon_client::request_version().ok());
}

// With a user service manager: the unit file and the systemctl runs. The service manager does not
// run on this machine, so a stand-in `systemctl` records what it is asked and answers as told.
class SystemdInstall : public ServiceInstall {
 protected:
  // The script logs its arguments as one line per run. $1 is --user, so $2 is the verb compared
  // with the one told to fail; while that variable is unset, no verb matches and the run succeeds.
  void SetUp() override {
    auto fake = bin_.path() / "systemctl";
    tamsel::testing::write_script(
        fake,
        "echo \"$*\" >> \"$TAMSEL_TEST_SYSTEMCTL_LOG\"\n"
        "if [ \"$2\" = \"$TAMSEL_TEST_SYSTEMCTL_FAIL\" ]; then\n"
        "  printf '  Failed to %s unit: Unit file tamsel-daemon.service does not exist.\\n\\n' "
        "\"$2\" >&2\n"
        "  exit 1\n"
        "fi\n"
        "exit 0\n");
  }
  // Returns the runs recorded since the previous call and deletes the log, so install and
  // uninstall can be checked apart. The loop relies on the newline that echo puts after each run:
  // it ends a string there and continues one character later.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::string text = std::filesystem::exists(log_) ? read_file(log_) : "";
    std::size_t start = 0;
    while (start < text.size()) {
      auto nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    std::filesystem::remove(log_);
    return lines;
  }
  // The order of these members matters: the log path and PATH are built from bin_, and log_env_
  // from log_.
  TempDir bin_;
  std::filesystem::path log_ = bin_.path() / "calls.log";
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  ScopedEnv log_env_{"TAMSEL_TEST_SYSTEMCTL_LOG", log_.string()};
};

TEST_F(SystemdInstall, UnitFileAndServiceManagerCalls) {
  TempDir apps;
  const auto exe = copy_daemon(apps, "My Apps 100%");
  const auto unit = config_.path() / "systemd" / "user" / "tamsel-daemon.service";

  auto installed = process::run(exe, {"install"});
  ASSERT_TRUE(installed.ok());
  ASSERT_EQ(installed->exit_code, 0) << installed->err;
  EXPECT_EQ(installed->out, "Installed and started the \"tamsel-daemon.service\" systemd user service.\n");
  // The first run probes for a service manager. The reload precedes enable so that the manager
  // knows the new unit, and restart, unlike start, also replaces a service that is already
  // running.
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user show-environment", "--user daemon-reload",
                                               "--user enable tamsel-daemon.service",
                                               "--user restart tamsel-daemon.service"}));
  // A percent sign starts a specifier in unit files, so 100% is written 100%%. ExecStart is split
  // at spaces and needs quotes; the condition takes the rest of its line as one path. Exit status
  // 1 is exempt from Restart=on-failure, so a watcher that ends with it stays down.
  EXPECT_EQ(read_file(unit),
            "[Unit]\n"
            "Description=Quaverlyn background watcher (tamsel-daemon)\n"
            "ConditionFileIsExecutable=" +
                apps.path().string() +
                "/My Apps 100%%/tamsel-daemon\n"
                "\n"
                "[Service]\n"
                "Type=simple\n"
                "ExecStart=\"" +
                apps.path().string() +
                "/My Apps 100%%/tamsel-daemon\"\n"
                "Environment=\"TAMSEL_HOME=" +
                home_.path().string() +
                "\"\n"
                "Restart=on-failure\n"
                "RestartSec=5\n"
                "RestartPreventExitStatus=1\n"
                "\n"
                "[Install]\n"
                "WantedBy=default.target\n");

  auto removed = process::run(exe, {"uninstall"});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->exit_code, 0) << removed->err;
  EXPECT_EQ(removed->out, "Removed the \"tamsel-daemon.service\" systemd user service.\n");
  // The earlier calls() removed the log, so only the runs of uninstall appear. The reload comes
  // last, so that the manager drops the removed unit.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"--user show-environment", "--user stop tamsel-daemon.service",
                                      "--user disable tamsel-daemon.service", "--user daemon-reload"}));
  EXPECT_FALSE(std::filesystem::exists(unit));
}

TEST_F(SystemdInstall, ToolFailuresPassItsWordsThrough) {
  const struct {
    const char* command;
    const char* failing;
    const char* text;
  } cases[] = {
      {"install", "daemon-reload", "daemon-reload"},
      {"install", "enable", "enable"},
      {"install", "restart", "restart"},
      {"uninstall", "disable", "disable"},
  };
  for (const auto& c : cases) {
    ScopedEnv fail("TAMSEL_TEST_SYSTEMCTL_FAIL", c.failing);
    auto out = process::run(testing::kDaemon, {c.command});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->exit_code, 1) << c.command << " " << c.failing;
    EXPECT_EQ(out->out, "");
    // The script prints two spaces before its message and two newlines after it. The expected text
    // has neither the spaces nor the blank line, so the daemon must trim the tool's words.
    EXPECT_EQ(out->err, std::string("Error: systemctl --user ") + c.text + " failed: Failed to " + c.failing +
                            " unit: Unit file tamsel-daemon.service does not exist.\n");
    calls();
  }
  // Without systemctl at all there is no service manager: the autostart entry is used.
  ScopedEnv no_tools("PATH", bin_.path().string() + "/none");
  EXPECT_FALSE(platform::user_service::user_manager_available());
}

}  // namespace
}  // namespace tamsel::daemon
