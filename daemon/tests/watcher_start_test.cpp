// Starting the watcher: two started at once on one store, a holder of the store's former socket
// name of another user, and what `status` shows of a watcher that could not start.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "daemon_process.hpp"
#include "tamsel/daemon/cli.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/local_socket.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/other_user.hpp"

namespace tamsel::daemon {
namespace {

namespace fs = std::filesystem;
namespace daemon_client = ops::daemon_client;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_watcher;

// Two watchers started at the same moment, again and again: one serves the store, the other ends,
// and the record of why the store has no watcher is never written by the one that lost.
TEST(WatcherStart, TwoStartedAtOnceLeaveNoRecordOfAFailure) {
  tamsel::testing::ScopedTamselHome home;
  const auto failed = daemon_client::start_failure_path();
  ASSERT_TRUE(failed.ok());
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto first = std::make_unique<ChildProcess>(kDaemon, std::vector<std::string>{});
    auto second = std::make_unique<ChildProcess>(kDaemon, std::vector<std::string>{});
    ASSERT_TRUE(wait_for_watcher()) << first->err() << second->err();
    // The loser ends on its own with exit status 1; the winner runs on.
    std::optional<int> ended_first = first->wait(0ms);
    std::optional<int> ended_second = second->wait(0ms);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended_first && !ended_second && std::chrono::steady_clock::now() < deadline) {
      ended_first = first->wait(50ms);
      if (!ended_first) ended_second = second->wait(50ms);
    }
    ASSERT_TRUE(ended_first.has_value() != ended_second.has_value()) << "both ended, or neither";
    EXPECT_EQ(ended_first ? *ended_first : *ended_second, 1);
    ChildProcess& winner = ended_first ? *second : *first;
    EXPECT_FALSE(fs::exists(*failed)) << tamsel::testing::read_file(*failed);
    winner.signal(SIGTERM);
    EXPECT_EQ(winner.wait(10s), std::optional<int>(0)) << winner.err();
    // No watcher now, and none failed to start: status says only that none runs.
    EXPECT_FALSE(fs::exists(*failed)) << tamsel::testing::read_file(*failed);
    auto status = platform::process::run(kDaemon, {"status"});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->err.find("could not start"), std::string::npos) << status->err;
  }
}

// How long a watcher takes from its start until it answers on its control socket.
std::chrono::steady_clock::duration time_to_answer(std::unique_ptr<ChildProcess>& daemon) {
  const auto started = std::chrono::steady_clock::now();
  daemon = std::make_unique<ChildProcess>(kDaemon, std::vector<std::string>{});
  EXPECT_TRUE(wait_for_watcher()) << daemon->err();
  return std::chrono::steady_clock::now() - started;
}

// Another local user holds the store's former name in the abstract namespace and keeps its queue
// full: the owner's watcher starts as quickly as without it, and `install` succeeds.
TEST(WatcherStart, AHolderOfTheFormerNameOfAnotherUserDoesNotSlowTheStart) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  tamsel::testing::OtherUser other;
  if (!other.why_not().empty()) GTEST_SKIP() << "no second user for this test: " << other.why_not();
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir config;
  tamsel::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  const auto socket = daemon_client::socket_path();
  ASSERT_TRUE(socket.ok());
  const std::string name = daemon_client::pipe_name(*socket);

  // Unsquatted first: the reference for this machine as loaded as it is now.
  std::unique_ptr<ChildProcess> daemon;
  const auto plain = time_to_answer(daemon);
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait(10s), std::optional<int>(0)) << daemon->err();

  // Binds the name, never accepts, and fills its own queue with connections of its own.
  const char* squatter = R"(
import socket, sys, time
a = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
a.bind("\0" + sys.argv[1])
a.listen(0)
held = []
try:
    while True:
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.setblocking(False)
        c.connect("\0" + sys.argv[1])
        held.append(c)
except (BlockingIOError, OSError):
    pass
print("full", len(held), flush=True)
time.sleep(float(sys.argv[2]))
)";
  auto squatting = std::async(std::launch::async, [&] {
    return other.run({python.string(), "-c", squatter, name, "15"});
  });
  bool bound = false;
  for (int i = 0; i < 400 && !bound; ++i) {
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) bound = bound || line.ends_with("@" + name);
    if (!bound) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(bound) << "the other user's squatter did not start";
  // Its queue is full once it takes no connection more: a blocking connect would wait there.
  bool full = false;
  for (int i = 0; i < 400 && !full; ++i) {
    auto tried = platform::local_socket::connect_abstract(name);
    full = !tried.ok() && tried.error().chain() == core::errno_text(EAGAIN);
    if (!full) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(full) << "the squatter's queue never filled";
  const auto squatted = time_to_answer(daemon);
  daemon->signal(SIGTERM);
  ASSERT_EQ(daemon->wait(10s), std::optional<int>(0)) << daemon->err();
  EXPECT_LT(squatted, plain + 500ms) << "squatted " << std::chrono::duration<double>(squatted).count()
                                     << " s, plain " << std::chrono::duration<double>(plain).count() << " s";

  // `install` (an autostart entry here) starts its watcher and succeeds.
  auto installed = platform::process::run(kDaemon, {"install"});
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(installed->exit_code, 0) << installed->err;
  EXPECT_TRUE(daemon_client::request_version().ok());
  auto removed = platform::process::run(kDaemon, {"uninstall"});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->exit_code, 0) << removed->err;
  (void)squatting.get();
}

// `status` shows names and reasons as a warning does: a terminal's escapes as text; a long reason
// is cut short, the whole of it kept in its file.
TEST(WatcherStart, StatusEscapesControlCharactersAndCutsALongReason) {
  tamsel::testing::ScopedTamselHome home;
  const auto failed = daemon_client::start_failure_path();
  ASSERT_TRUE(failed.ok());
  const std::string reason =
      "failed to bind daemon control socket at /tmp/\x1b[31mred\x1b[0m\nthe file there is not a "
      "socket\x07\n" +
      std::string(1 << 20, 'x') + "\n";
  tamsel::testing::write_file(*failed, reason);
  auto status = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code, 1);
  EXPECT_EQ(status->err.find('\x1b'), std::string::npos);
  EXPECT_EQ(status->err.find('\x07'), std::string::npos);
  EXPECT_NE(status->err.find("/tmp/\\u{1b}[31mred\\u{1b}[0m\n"), std::string::npos) << status->err;
  EXPECT_NE(status->err.find("the file there is not a socket\\u{7}\n"), std::string::npos) << status->err;
  EXPECT_NE(status->err.find("\u2026 (cut short; the whole reason is in " + failed->string() + ")"),
            std::string::npos)
      << status->err.substr(status->err.size() - 300);
  EXPECT_LT(status->err.size(), daemon_client::kShownReasonBytes + 1000);
  EXPECT_EQ(tamsel::testing::read_file(*failed), reason);

  // The report of watched sessions: a folder's and a title's escapes as text.
  ops::ProjectStatus p{
      "w",         "/music/\x1b]0;owned\x07song", std::string("Song\x1b[2J"), "2024-01-01T00:00:00+00:00", 3,
      std::nullopt};
  EXPECT_EQ(
      status_report({p}),
      "Song\\u{1b}[2J\n  path:            /music/\\u{1b}]0;owned\\u{7}song\n"
      "  watching since:  2024-01-01T00:00:00+00:00\n  checkpoints:     3\n  last checkpoint: none yet\n");
}

}  // namespace
}  // namespace tamsel::daemon
