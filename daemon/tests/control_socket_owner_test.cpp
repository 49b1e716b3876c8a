// The watcher's control socket belongs to its owner: another local user cannot take its name while
// the watcher is down, a socket file left by a killed watcher does not keep the next one from
// starting, a store path longer than a socket address still works, and when the watcher cannot
// start, `tamsel-daemon status` says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "daemon_process.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"
#include "tamsel/platform/local_socket.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/other_user.hpp"

namespace tamsel::daemon {
namespace {

namespace fs = std::filesystem;
namespace daemon_client = ops::daemon_client;
using namespace std::chrono_literals;
using tamsel::testing::OtherUser;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_watcher;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Whether an abstract socket name is bound on this machine now.
bool abstract_name_bound(const std::string& name) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  while (std::getline(table, line)) {
    if (line.size() > name.size() &&
        line.compare(line.size() - name.size() - 1, std::string::npos, "@" + name) == 0)
      return true;
  }
  return false;
}

// What the other user tries while the owner's watcher is down: bind the socket file, and hold the
// name the watcher once used in the abstract namespace for a while.
constexpr const char* kTakeover = R"(
import socket, sys, time
path, name = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.bind(path)
    print("bound", flush=True)
except PermissionError:
    print("refused", flush=True)
a = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
a.bind("\0" + name)
a.listen(8)
time.sleep(8)
)";

TEST(ControlSocketOwner, AnotherUserCannotTakeTheNameWhileTheWatcherIsDown) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  OtherUser other;
  if (!other.why_not().empty()) GTEST_SKIP() << "no second user for this test: " << other.why_not();

  tamsel::testing::ScopedTamselHome home;
  const auto socket = daemon_client::socket_path();
  ASSERT_TRUE(socket.ok());
  // An older store: everyone may look in, as its home folder and run folder were 0755.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket->parent_path().c_str(), 0755), 0);
  const std::string name = daemon_client::pipe_name(*socket);

  auto attempt = std::async(std::launch::async, [&] {
    return other.run({python.string(), "-c", kTakeover, socket->string(), name});
  });
  for (int i = 0; i < 200 && !abstract_name_bound(name); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(abstract_name_bound(name)) << "the other user's stand-in did not start";

  // The owner's watcher starts and answers while the other user holds what it can.
  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  auto status = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code, 0) << status->err;
  EXPECT_EQ(status->out, "No projects currently being watched.\n");
  EXPECT_EQ(mode_of(socket->parent_path()), 0700u);
  EXPECT_TRUE(fs::is_socket(*socket));

  const auto tried = attempt.get();
  ASSERT_TRUE(tried.ok()) << tried.error().chain();
  EXPECT_EQ(tried->out, "refused\n") << tried->err;
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(10s), std::optional<int>(0)) << daemon.err();
  EXPECT_FALSE(fs::exists(fs::symlink_status(*socket)));
}

TEST(ControlSocketOwner, ARunFolderOfAnotherUserIsRefusedAndStatusSaysWhy) {
  OtherUser other;
  if (!other.why_not().empty()) GTEST_SKIP() << "no second user for this test: " << other.why_not();
  tamsel::testing::ScopedTamselHome home;
  // A store root anyone may write in, where the other user made the run folder first.
  ASSERT_EQ(::chmod(home.path().c_str(), 01777), 0);
  const fs::path run = home.path() / "run";
  auto made = other.run({"/bin/mkdir", "-m", "0777", run.string()});
  ASSERT_TRUE(made.ok() && made->succeeded());
  const std::string why = "Error: the daemon run directory " + run.string() +
                          " belongs to another user (uid " + std::to_string(other.uid()) + ")\n";

  auto started = platform::process::run(kDaemon, {});
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->exit_code, 1);
  EXPECT_EQ(started->err, why);
  auto status = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code, 1);
  EXPECT_EQ(status->err, why);
  EXPECT_FALSE(fs::exists(run / "daemon.sock"));
  // And the application's summary of the watcher.
  const ops::WatcherSummary got = ops::load_watched_sessions();
  EXPECT_EQ(got.why_not_running, why.substr(7, why.size() - 8));
}

TEST(ControlSocketOwner, TheSocketFileOfAKilledWatcherDoesNotKeepTheNextOneFromStarting) {
  tamsel::testing::ScopedTamselHome home;
  const auto socket = daemon_client::socket_path();
  ASSERT_TRUE(socket.ok());
  {
    ChildProcess killed(kDaemon, {});
    ASSERT_TRUE(wait_for_watcher()) << killed.err();
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.wait(10s).has_value());
  }
  ASSERT_TRUE(fs::is_socket(*socket)) << "the killed watcher's socket file is gone";
  ChildProcess next(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << next.err();
  auto status = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code, 0) << status->err;
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait(10s), std::optional<int>(0)) << next.err();
}

TEST(ControlSocketOwner, WhyTheWatcherCouldNotStartIsToldByStatusUntilOneStarts) {
  tamsel::testing::ScopedTamselHome home;
  const auto socket = daemon_client::socket_path();
  ASSERT_TRUE(socket.ok());
  // Something that is no socket holds the name.
  tamsel::testing::write_file(*socket, "not a socket");
  auto started = platform::process::run(kDaemon, {});
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->exit_code, 1);
  const std::string bind_failure = "failed to bind daemon control socket at " + socket->string();
  EXPECT_EQ(started->err,
            "Error: " + bind_failure +
                "\n\nCaused by:\n    0: Address already in use\n    1: the file there is not a socket\n");

  auto status = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code, 1);
  EXPECT_EQ(status->err,
            "Error: no daemon appears to be running (couldn't connect to " + socket->string() +
                ")\n\nCaused by:\n    0: Connection refused\n    1: the watcher could not start: " +
                bind_failure + "\n       Address already in use\n       the file there is not a socket\n");
  // The application's summary of the watcher carries the same reason.
  {
    const ops::WatcherSummary got = ops::load_watched_sessions();
    EXPECT_FALSE(got.watcher_running);
    EXPECT_EQ(got.why_not_running, bind_failure + "\nAddress already in use\nthe file there is not a socket");
  }

  // Once the name is free and a watcher starts, the reason is gone.
  fs::remove(*socket);
  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  EXPECT_FALSE(daemon_client::last_start_failure().has_value());
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(10s), std::optional<int>(0));
}

// A watcher of an older version served the store under a name in the abstract namespace. One that
// still runs when a new watcher starts is stopped first, so that no save is signed twice.
TEST(ControlSocketOwner, AWatcherOfAnOlderVersionStillRunningIsStoppedFirst) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  tamsel::testing::ScopedTamselHome home;
  const auto socket = daemon_client::socket_path();
  ASSERT_TRUE(socket.ok());
  const char* older = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0" + sys.argv[1])
s.listen(8)
while True:
    c, _ = s.accept()
    c.recv(4096)
    c.sendall(b'{"Version":{"version":"0.1.9"}}\n')
    c.close()
)";
  ChildProcess old(python, {"-c", older, daemon_client::pipe_name(*socket)});
  const std::string name = daemon_client::pipe_name(*socket);
  for (int i = 0; i < 200 && !abstract_name_bound(name); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(abstract_name_bound(name));
  auto found = daemon_client::running_watcher_pid();
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ(**found, old.pid());

  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  EXPECT_TRUE(old.wait(10s).has_value()) << "the older watcher still runs";
  EXPECT_EQ(daemon.out().rfind("Stopped an older watcher (process " + std::to_string(old.pid()) +
                                   ") that still served this store.\n",
                               0),
            0u)
      << daemon.out();
  auto version = daemon_client::request_version();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "0.2.0");
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(10s), std::optional<int>(0)) << daemon.err();
}

TEST(ControlSocketOwner, AStorePathLongerThanASocketAddressHolds) {
  tamsel::testing::ScopedTamselHome home;
  fs::path root = home.path();
  while ((root / "run" / "daemon.sock").native().size() <=
         platform::local_socket::max_direct_path_length() + 30)
    root /= "a-rather-long-folder-name";
  setenv("TAMSEL_HOME", root.c_str(), 1);
  const auto socket = daemon_client::socket_path();
  ASSERT_TRUE(socket.ok());
  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  EXPECT_TRUE(fs::is_socket(*socket));
  auto status = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code, 0) << status->err;
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(10s), std::optional<int>(0)) << daemon.err();
  EXPECT_FALSE(fs::exists(fs::symlink_status(*socket)));
}

}  // namespace
}  // namespace tamsel::daemon
