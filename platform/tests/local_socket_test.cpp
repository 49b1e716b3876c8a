#include "tamsel/platform/local_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::platform::local_socket {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

// A fresh socket path in a folder of this test program, which every user may enter (the tests of
// another user need to reach it).
fs::path unique_name() {
  static tamsel::testing::TempDir folder;
  static const bool opened = ::chmod(folder.path().c_str(), 01777) == 0;
  EXPECT_TRUE(opened);
  static std::atomic<int> counter{0};
  return folder / ("socket-" + std::to_string(counter++));
}

// Accepts one client within a few seconds; fails the test otherwise.
Stream accept_one(Listener& listener) {
  auto accepted = listener.accept(10s);
  EXPECT_TRUE(accepted.ok()) << (accepted.ok() ? "" : accepted.error().chain());
  if (!accepted.ok()) return Stream();
  EXPECT_EQ(accepted->kind, AcceptKind::Client);
  return std::move(accepted->stream);
}

TEST(LocalSocket, OneLineExchange) {
  const auto name = unique_name();
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener.ok()) << listener.error().chain();
  std::thread server([&] {
    Stream s = accept_one(*listener);
    auto line = s.read_line(1024, 5s);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, "\"Status\"\n");
    EXPECT_TRUE(s.write_all("{\"ok\":1}\n", 5s).ok());
  });
  auto client = connect(name, 5s);
  ASSERT_TRUE(client.ok()) << client.error().chain();
  auto peer = client->peer();
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(peer->pid, ::getpid());
  ASSERT_TRUE(client->write_all("\"Status\"\n", 5s).ok());
  auto reply = client->read_line(1024, 5s);
  server.join();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "{\"ok\":1}\n");
}

TEST(LocalSocket, SecondBindOfOneNameFails) {
  const auto name = unique_name();
  auto first = Listener::bind(name);
  ASSERT_TRUE(first.ok());
  auto second = Listener::bind(name);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "Address already in use");
  first->close();
  // Once the holder closes, the name is free again: its socket file went with it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
  EXPECT_TRUE(Listener::bind(name).ok());
}

TEST(LocalSocket, ConnectWithoutListener) {
  auto client = connect(unique_name(), 1s);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message, "No such file or directory");
}

TEST(LocalSocket, AcceptWaitsAtMostItsSlice) {
  auto listener = Listener::bind(unique_name());
  ASSERT_TRUE(listener.ok());
  auto start = std::chrono::steady_clock::now();
  auto accepted = listener->accept(200ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->kind, AcceptKind::Nothing);
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 5s);
}

// A listener waiting without a time limit is woken by its wake event, raised from another thread,
// and sees a raised event at once; a client that came first is taken first.
TEST(LocalSocket, AcceptEndsWhenWoken) {
  const auto name = unique_name();
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener.ok());
  auto wake = WakeEvent::create();
  ASSERT_TRUE(wake.ok());
  std::thread raiser([&] {
    std::this_thread::sleep_for(100ms);
    wake->raise();
  });
  auto woken = listener->accept(std::nullopt, &*wake);
  raiser.join();
  ASSERT_TRUE(woken.ok());
  EXPECT_EQ(woken->kind, AcceptKind::Woken);
  EXPECT_TRUE(wake->raised());
  EXPECT_EQ(listener->accept(std::nullopt, &*wake)->kind, AcceptKind::Woken);

  wake->clear();
  EXPECT_FALSE(wake->raised());
  auto client = connect(name, 5s);
  ASSERT_TRUE(client.ok());
  auto accepted = listener->accept(std::nullopt, &*wake);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->kind, AcceptKind::Client);
  EXPECT_EQ(accepted->peer.pid, ::getpid());
}

struct ReadCase {
  std::string sent;
  bool close_after;
  std::size_t cap;
  bool ok;
  std::string expected;  // the line, or the start of the error
};

TEST(LocalSocket, ReadLineLimits) {
  const ReadCase cases[] = {
      // Only the first line is returned; what follows is not part of the request.
      {"\"Rescan\"\nextra\n", false, 1024, true, "\"Rescan\"\n"},
      // The other end closing first ends the line.
      {"partial", true, 1024, true, "partial"},
      {"", true, 1024, true, ""},
      // A line longer than one read buffer is read whole.
      {std::string(20000, 'x') + "\n", false, 65536, true, std::string(20000, 'x') + "\n"},
      // Exactly at the cap is fine, one byte more is refused.
      {std::string(99, 'y') + "\n", false, 100, true, std::string(99, 'y') + "\n"},
      {std::string(100, 'y') + "\n", false, 100, false, "the line is longer than 100 bytes"},
      {std::string(70000, 'z'), false, 65536, false, "the line is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    const auto name = unique_name();
    auto listener = Listener::bind(name);
    ASSERT_TRUE(listener.ok());
    std::thread client([&] {
      auto s = connect(name, 5s);
      ASSERT_TRUE(s.ok());
      (void)s->write_all(c.sent, 5s);
      if (c.close_after) {
        s->close();
      } else {
        // Keep the connection open until the server has read.
        (void)s->read_line(16, 5s);
      }
    });
    Stream s = accept_one(*listener);
    auto line = s.read_line(c.cap, 5s);
    s.close();
    client.join();
    ASSERT_EQ(line.ok(), c.ok) << c.sent.substr(0, 20);
    if (c.ok) {
      EXPECT_EQ(*line, c.expected);
    } else {
      EXPECT_EQ(line.error().message, c.expected);
    }
  }
}

TEST(LocalSocket, ReadLineTimesOut) {
  const auto name = unique_name();
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener.ok());
  auto client = connect(name, 5s);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->write_all("\"Sta", 5s).ok());  // never finished
  Stream s = accept_one(*listener);
  auto start = std::chrono::steady_clock::now();
  auto line = s.read_line(1024, 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().message, "no complete line arrived within 300 ms");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 10s);
}

// Runs `body` in a child process as the user "nobody"; returns the child's pid.
template <typename F>
pid_t as_other_user(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(90);
    _exit(body());
  }
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalSocket, ServerRefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const auto name = unique_name();
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener.ok());
  ASSERT_EQ(::chmod(name.c_str(), 0777), 0);  // reachable by the other user
  pid_t child = as_other_user([&] {
    // The kernel completes the connection; the refusal is ours. The client sees the end of the stream.
    auto s = connect(name, std::chrono::milliseconds(5000));
    if (!s.ok()) return 1;  // the client refuses too, as the listener is root's: also a refusal
    auto line = s->read_line(64, std::chrono::milliseconds(5000));
    return line.ok() && line->empty() ? 0 : 2;
  });
  auto accepted = listener->accept(10s);
  ASSERT_TRUE(accepted.ok()) << accepted.error().chain();
  ASSERT_EQ(accepted->kind, AcceptKind::Refused) << "a connection of another user was accepted";
  EXPECT_EQ(accepted->peer.uid, 65534u);
  EXPECT_FALSE(accepted->stream.is_open());
  int code = wait_exit(child);
  EXPECT_TRUE(code == 0 || code == 1) << code;
}

TEST(LocalSocket, ClientRefusesAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const auto name = unique_name();
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = as_other_user([&] {
    auto l = Listener::bind(name);
    char c = l.ok() ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) return 3;
    if (::read(done[0], &c, 1) < 0) return 4;  // hold the name until the parent is done
    return l.ok() ? 0 : 1;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto client = connect(name, 5s);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  EXPECT_EQ(wait_exit(child), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().message.find("the socket is held by another user (uid 65534"), std::string::npos)
      << client.error().message;
}

// A socket path longer than the socket address holds is bound and reached through its folder; the
// socket file is where the path says.
TEST(LocalSocket, APathLongerThanTheAddressHoldsIsReachedThroughItsFolder) {
  tamsel::testing::TempDir dir;
  fs::path folder = dir.path();
  while (folder.native().size() <= max_direct_path_length() + 20) folder /= std::string(40, 'd');
  fs::create_directories(folder);
  const fs::path name = folder / "daemon.sock";
  ASSERT_GT(name.native().size(), max_direct_path_length());
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener.ok()) << listener.error().chain();
  EXPECT_TRUE(fs::is_socket(name));
  std::thread server([&] {
    Stream s = accept_one(*listener);
    auto line = s.read_line(1024, 5s);
    EXPECT_TRUE(line.ok());
    EXPECT_TRUE(s.write_all("long\n", 5s).ok());
  });
  auto client = connect(name, 5s);
  ASSERT_TRUE(client.ok()) << client.error().chain();
  ASSERT_TRUE(client->write_all("hello\n", 5s).ok());
  auto reply = client->read_line(1024, 5s);
  server.join();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "long\n");
  listener->close();
  EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
}

// Leaves a socket file behind as a killed server does: bound, listening, closed, never removed.
void leave_stale_socket(const fs::path& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.c_str(), name.native().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
  ASSERT_TRUE(fs::is_socket(name));
}

core::FileLock instance_lock(const fs::path& name) {
  auto lock = core::fsutil::try_lock_file(name);
  EXPECT_TRUE(lock.ok() && lock->has_value());
  return std::move(**lock);
}

TEST(LocalSocket, AnExclusiveBindReplacesOnlyASocketNobodyAnswersOn) {
  // Left by a server that was killed: replaced.
  const auto stale = unique_name();
  leave_stale_socket(stale);
  EXPECT_FALSE(Listener::bind(stale).ok());
  auto replaced = Listener::bind_exclusive(stale, instance_lock(stale));
  ASSERT_TRUE(replaced.ok()) << replaced.error().chain();
  auto client = connect(stale, 5s);
  ASSERT_TRUE(client.ok()) << client.error().chain();
  EXPECT_EQ(replaced->accept(5s)->kind, AcceptKind::Client);

  // Someone answers on it: left alone, and the answer's process named.
  const auto live = unique_name();
  auto holder = Listener::bind(live);
  ASSERT_TRUE(holder.ok());
  auto refused = Listener::bind_exclusive(live, instance_lock(live));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Address already in use");
  EXPECT_EQ(refused.error().causes,
            std::vector<std::string>{"a process answers on it (pid " + std::to_string(::getpid()) + ", uid " +
                                     std::to_string(::geteuid()) + ")"});
  EXPECT_TRUE(connect(live, 5s).ok());

  // Not a socket: never removed.
  const auto plain = unique_name();
  tamsel::testing::write_file(plain, "mine");
  auto not_socket = Listener::bind_exclusive(plain, instance_lock(plain));
  ASSERT_FALSE(not_socket.ok());
  EXPECT_EQ(not_socket.error().causes, std::vector<std::string>{"the file there is not a socket"});
  EXPECT_EQ(tamsel::testing::read_file(plain), "mine");
}

// A listener removes only its own socket file when it closes, not one put in its place since.
TEST(LocalSocket, ClosingLeavesAFileThatTookTheNameAlone) {
  const auto name = unique_name();
  auto listener = Listener::bind(name);
  ASSERT_TRUE(listener.ok());
  fs::remove(name);
  tamsel::testing::write_file(name, "another");
  listener->close();
  EXPECT_EQ(tamsel::testing::read_file(name), "another");
}

}  // namespace
}  // namespace tamsel::platform::local_socket
