// The watcher's control socket under a flood of connections from another local user: each is
// closed at once, no thread is spent on any of them, the log says so in at most one line a second,
// and the owner's requests are answered throughout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>

#include "daemon_process.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/other_user.hpp"

namespace tamsel::daemon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace daemon_client = ops::daemon_client;
using tamsel::testing::OtherUser;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_watcher;

// Connects `rounds` times `per_round` sockets to the socket file `name`, holds them, then waits on each
// for what the other end does; prints how many were closed without a byte and how many got one.
constexpr const char* kFlood = R"(
import socket, sys
name, rounds, per_round = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
closed = answered = 0
for _ in range(rounds):
    held = []
    for _ in range(per_round):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(name)
        held.append(s)
    for s in held:
        s.settimeout(120)
        try:
            if s.recv(1) == b"":
                closed += 1
            else:
                answered += 1
        except ConnectionResetError:
            closed += 1
        s.close()
print(closed, answered)
)";

// The number of threads of process `pid` now.
int threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(ControlSocket, AnotherUsersFloodIsRefusedAtOnceWhileTheOwnerIsAnswered) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  OtherUser other;
  if (!other.why_not().empty()) GTEST_SKIP() << "no second user for this test: " << other.why_not();

  tamsel::testing::ScopedTamselHome home;
  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  const int idle_threads = threads_of(daemon.pid());
  // The socket lives in a folder the other user cannot enter, so that user cannot reach it at all.
  // To see what the watcher does with connections of another user anyway, the socket is given a
  // second name (a hard link) in a folder that user can enter.
  tamsel::testing::TempDir open_folder;
  ASSERT_EQ(::chmod(open_folder.path().c_str(), 0711), 0);
  const fs::path reachable = open_folder / "daemon.sock";
  ASSERT_EQ(::link(daemon_client::socket_path()->c_str(), reachable.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod(reachable.c_str(), 0777), 0);
  const std::string name = reachable.string();

  constexpr int kRounds = 4;
  constexpr int kPerRound = 500;
  const auto start = std::chrono::steady_clock::now();
  auto flood = std::async(std::launch::async, [&] {
    return other.run(
        {python.string(), "-c", kFlood, name, std::to_string(kRounds), std::to_string(kPerRound)});
  });
  int answered = 0;
  int failed = 0;
  int most_threads = idle_threads;
  while (flood.wait_for(0s) != std::future_status::ready) {
    auto status = daemon_client::request_status();
    if (status.ok()) {
      ++answered;
    } else {
      ++failed;
      ADD_FAILURE() << "the owner's request failed during the flood: " << status.error().chain();
    }
    most_threads = std::max(most_threads, threads_of(daemon.pid()));
  }
  const auto flood_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto result = flood.get();
  ASSERT_TRUE(result.ok()) << result.error().chain();
  ASSERT_TRUE(result->succeeded()) << result->err;
  EXPECT_EQ(result->out, std::to_string(kRounds * kPerRound) + " 0\n");
  EXPECT_GT(answered, 0);
  EXPECT_EQ(failed, 0);
  // No thread was spent on a refused connection (2,000 of them): a few for the owner's requests at
  // most, as a finished request's thread may still be ending when the next one starts.
  EXPECT_LE(most_threads, idle_threads + 4);

  // Every refusal is counted in the log, in at most one line a second (the last one comes at most a
  // second after the flood).
  const std::regex line(
      "WARNING: daemon control socket refused ([0-9]+) connection\\(s\\) \\(of another user; "
      "the last: uid ([0-9]+), pid [0-9]+\\)");
  int counted = 0;
  int lines = 0;
  for (int tries = 0; tries < 100 && counted < kRounds * kPerRound; ++tries) {
    std::this_thread::sleep_for(100ms);
    const std::string err = daemon.err();
    counted = 0;
    lines = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
      ++lines;
      counted += std::stoi((*it)[1]);
      EXPECT_EQ(std::stoul((*it)[2]), other.uid());
    }
  }
  EXPECT_EQ(counted, kRounds * kPerRound) << daemon.err();
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, static_cast<int>(flood_seconds) + 2) << daemon.err();

  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(20s), std::optional<int>(0)) << daemon.err();
}

}  // namespace
}  // namespace tamsel::daemon
