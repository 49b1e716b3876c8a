// The watcher program as a real process: start, control socket, stop, and a second instance.
#include <gtest/gtest.h>

#include "daemon_process.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/local_socket.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_watcher;
namespace daemon_client = ops::daemon_client;

// The test below compares the watcher's whole standard output with this text plus "Stopped.\n", so
// one extra line printed by an idle watcher fails it.
const std::string kStartLine =
    "tamsel-daemon starting (rescans the project registry every 5 minutes). Press Ctrl-C to stop.\n";

TEST(WatcherProgram, RunsAnswersAndStopsOnSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    tamsel::testing::ScopedTamselHome home;
    ChildProcess daemon(kDaemon, {});
    // The first watcher has to answer before the second is started; otherwise either of the two
    // could win the lock.
    ASSERT_TRUE(wait_for_watcher()) << daemon.err();

    auto status = platform::process::run(kDaemon, {"status"});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->exit_code, 0) << status->err;
    EXPECT_EQ(status->out, "No projects currently being watched.\n");

    // A second watcher cannot take the socket and ends at once instead of watching beside the first.
    auto second = platform::process::run(kDaemon, {});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->exit_code, 1);
    EXPECT_EQ(second->out, "");
    EXPECT_EQ(second->err,
              "Error: failed to bind daemon control socket at " +
                  (home.path() / "run" / "daemon.sock").string() +
                  "\n\nCaused by:\n    another watcher is already running for this store (it holds " +
                  (home.path() / "run" / "daemon.lock").string() + ")\n");

    auto start = std::chrono::steady_clock::now();
    daemon.signal(sig);
    auto code = daemon.wait(10s);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(code.has_value()) << "the watcher did not stop";
    EXPECT_EQ(*code, 0);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(daemon.out(), kStartLine + "Stopped.\n");
    // The failed second start is reported only by the second process; the first one's error stream
    // stays empty.
    EXPECT_EQ(daemon.err(), "");
    // The socket went with it.
    EXPECT_FALSE(daemon_client::request_version().ok());
  }
}

TEST(WatcherProgram, RefusedRequestsAreReportedOnStandardError) {
  tamsel::testing::ScopedTamselHome home;
  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  auto name = *daemon_client::socket_path();
  // The empty request fails at end of input, and Rescan without quotes is not a JSON string. Each
  // causes one warning line.
  for (const std::string& request : {std::string(""), std::string("Rescan\n")}) {
    auto s = platform::local_socket::connect(name, 5s);
    ASSERT_TRUE(s.ok());
    (void)s->write_all(request, 5s);
    // For the empty request this is the only sign that nothing more will come; without it the
    // server would wait until it drops the silent client.
    s->shutdown_write();
    auto reply = s->read_line(1024, 10s);
    // A successful read of an empty line means that the connection was closed without a reply.
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "");
  }
  // The warnings come from connection threads: wait for both before stopping.
  for (int i = 0; i < 200; ++i) {
    // This polls for about four seconds at most (200 times 20 ms). Running out is no failure here;
    // the count at the end of the test catches it.
    auto err = daemon.err();
    if (std::count(err.begin(), err.end(), '\n') >= 2) break;
    std::this_thread::sleep_for(20ms);
  }
  daemon.signal(SIGINT);
  ASSERT_EQ(daemon.wait(10s), 0);
  const std::string err = daemon.err();
  EXPECT_NE(
      err.find(
          "WARNING: daemon control connection failed: failed to parse request: EOF while parsing a value"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("WARNING: daemon control connection failed: failed to parse request: expected value"),
            std::string::npos)
      << err;
  // Exactly two also shows that the version requests sent by wait_for_watcher left no warning.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(WatcherProgram, StoreRootThatCannotHoldTheRunFolder) {
  tamsel::testing::TempDir dir;
  tamsel::testing::write_file(dir / "not-a-folder", "x");
  tamsel::testing::ScopedTamselHome home;
  // TAMSEL_HOME now names a regular file, so no run folder can be created beneath it.
  setenv("TAMSEL_HOME", (dir / "not-a-folder").c_str(), 1);
  auto out = platform::process::run(kDaemon, {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // wording of the cause open.
  EXPECT_EQ(out->err.rfind("Error: failed to create daemon run directory\n\nCaused by:\n    ", 0), 0u)
      << out->err;
}

}  // namespace
}  // namespace tamsel::daemon
