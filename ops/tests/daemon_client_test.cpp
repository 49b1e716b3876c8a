/*
 * Exercises the client side of the control socket over a real local socket, with a thread in the
 * same process standing in for the watcher. A test that needs a peer binds a listener at
 * socket_path() first and only then calls a request function, so the connection meets a socket
 * that already exists. The reply table fixes which answer fits which request and how read, parse
 * and mismatch failures are worded. The remaining tests cover the path and name, a missing
 * watcher, a long reply and a watcher that stays silent.
 */
#include "tamsel/ops/watcher/daemon_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tamsel/platform/local_socket.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops::daemon_client {
namespace {

using namespace std::chrono_literals;
namespace local_socket = platform::local_socket;
using tamsel::testing::ScopedTamselHome;
using watcher_protocol::request_line;
using watcher_protocol::serialize_response;

TEST(ControlSocket, PathAndName) {
  ScopedTamselHome home;
  auto path = socket_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, home.path() / "run" / "daemon.sock");
  // Asking for the path makes the run folder but not the socket file, which is left to whoever
  // binds it.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "run"));
  EXPECT_FALSE(std::filesystem::exists(*path));
  const std::string name = pipe_name(*path);
  EXPECT_EQ(name.rfind("tamsel-daemon-", 0), 0u);
  // The prefix is 14 characters long, so at most 16 may follow it, 30 in all.
  EXPECT_LE(name.size(), 14u + 16u);
  // Another spelling of the same folder meets on the same name; another store root does not.
  EXPECT_EQ(pipe_name(home.path().string() + "//run/./daemon.sock"), name);
  EXPECT_NE(pipe_name(home.path() / "other" / "run" / "daemon.sock"), name);
}

TEST(ControlSocket, RunFolderThatCannotBeMade) {
  ScopedTamselHome home;
  tamsel::testing::write_file(home.path() / "file", "x");
  // The store root now names a regular file, so no run folder can be made beneath it, not even by
  // root.
  setenv("TAMSEL_HOME", (home.path() / "file").c_str(), 1);
  auto path = socket_path();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message, "failed to create daemon run directory");
  EXPECT_EQ(path.error().causes.size(), 1u);
}

// A stand-in watcher for one exchange: reads the request line and answers with `reply` verbatim
// (nothing at all when `reply` is empty), then closes.
class OneShotServer {
 public:
  // Binds before the thread starts, so a client that connects as soon as the constructor returns
  // finds the socket in place. The thread captures `this`, so the object must not move or die
  // before the join.
  explicit OneShotServer(std::string reply) {
    auto bound = local_socket::Listener::bind(*socket_path());
    EXPECT_TRUE(bound.ok());
    listener_ = std::move(*bound);
    thread_ = std::thread([this, reply = std::move(reply)] {
      // Bounds the wait: with no client, fifty waits of 200 ms end the thread after about ten
      // seconds, so the join cannot hang.
      for (int i = 0; i < 50; ++i) {
        auto accepted = listener_.accept(200ms);
        if (!accepted.ok() || accepted->kind != local_socket::AcceptKind::Client) continue;
        auto& stream = accepted->stream;
        auto line = stream.read_line(1 << 20, 5s);
        if (line.ok()) request_ = *line;
        if (!reply.empty()) (void)stream.write_all(reply, 5s);
        return;
      }
    });
  }
  // Covers a test that returns early from a failed ASSERT; destroying a thread that is still
  // joinable would end the process.
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins first, so that the thread's write to request_ is finished and visible here. It works
  // once per server, because a second join on the same thread throws.
  std::string request() {
    thread_.join();
    return request_;
  }

 private:
  local_socket::Listener listener_;
  std::thread thread_;
  std::string request_;
};

TEST(ControlClient, NoWatcherRunning) {
  ScopedTamselHome home;
  auto status = request_status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "no daemon appears to be running (couldn't connect to " +
                                        (home.path() / "run" / "daemon.sock").string() + ")");
  // Nothing has bound a socket in this fresh home, so connecting fails because the file is absent.
  EXPECT_EQ(status.error().causes, std::vector<std::string>{"No such file or directory"});
}

TEST(ControlClient, RepliesMatchedToRequests) {
  ScopedTamselHome home;
  const std::string status_reply =
      "{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/"
      "p\",\"title\":null,\"watching_since\":"
      "\"t\",\"current_sequence\":4,\"last_checkpoint_at\":null}]}}\n";
  struct Case {
    Request request;
    std::string reply;
    std::string error;  // empty: success
  };
  // Besides mismatched kinds, the rows pin what the client tolerates: a CRLF ending, blanks around
  // the JSON and a last line without a line feed. The byte 0xFF is not valid UTF-8 and counts as a
  // read failure, whereas an unknown reply kind is a parse failure.
  const Case cases[] = {
      {Request::Status, status_reply, ""},
      {Request::Status, "\"Ack\"\n", "daemon returned an unexpected acknowledgement for a status request"},
      {Request::Status, "{\"Version\":{\"version\":\"0.2.0\"}}\n",
       "daemon returned an unexpected version reply for a status request"},
      {Request::Status, "{\"Error\":{\"message\":\"busy\"}}\n", "daemon returned an error: busy"},
      {Request::Rescan, "\"Ack\"\r\n", ""},
      {Request::Rescan, status_reply, "daemon returned an unexpected status for a rescan request"},
      {Request::Rescan, "{\"Version\":{\"version\":\"0.2.0\"}}\n",
       "daemon returned an unexpected version reply for a rescan request"},
      {Request::Rescan, "{\"Error\":{\"message\":\"x\"}}\n", "daemon returned an error: x"},
      {Request::Version, "  {\"Version\":{\"version\":\"0.2.0\"}}  \n", ""},
      {Request::Version, status_reply, "daemon returned an unexpected status for a version request"},
      {Request::Version, "{\"Ack\":null}\n",
       "daemon returned an unexpected acknowledgement for a version request"},
      {Request::Version, "{\"Error\":{\"message\":\"y\"}}\n", "daemon returned an error: y"},
      // A watcher that closes without a line leaves an empty reply: a parse failure, not a read failure.
      {Request::Status, "", "failed to parse response"},
      {Request::Status, "{\"Busy\":{}}\n", "failed to parse response"},
      {Request::Version, "{\"Version\":{\"version\":\"0.2.0\"}}", ""},  // the end of the stream ends the line
      {Request::Version, "{\"Version\":{\"version\":\"caf\xFF\"}}\n", "failed to read response"},
  };
  for (const auto& c : cases) {
    // Lives for one case only, so its listener is gone before the next case binds the same path.
    OneShotServer server(c.reply);
    // Starts out as success, so the Status and Version branches only have to store an error.
    Status outcome;
    switch (c.request) {
      case Request::Status: {
        auto r = request_status();
        if (r.ok()) {
          ASSERT_EQ(r->size(), 1u);
          EXPECT_EQ((*r)[0].current_sequence, 4u);
        } else {
          outcome = r.error();
        }
        break;
      }
      case Request::Rescan:
        outcome = request_rescan();
        break;
      case Request::Version: {
        auto r = request_version();
        if (r.ok()) {
          EXPECT_EQ(*r, "0.2.0");
        } else {
          outcome = r.error();
        }
        break;
      }
    }
    EXPECT_EQ(server.request(), request_line(c.request));
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful outcome.
      EXPECT_TRUE(outcome.ok()) << c.reply << outcome.error().chain();
    } else {
      ASSERT_FALSE(outcome.ok()) << c.reply;
      EXPECT_EQ(outcome.error().message, c.error) << c.reply;
    }
  }
}

TEST(ControlClient, LongStatusReplyIsReadWhole) {
  ScopedTamselHome home;
  Response::Status status;
  for (int i = 0; i < 200; ++i) {
    status.projects.push_back({"work-" + std::to_string(i), "/music/session " + std::to_string(i),
                               std::nullopt, "2024-01-01T00:00:00+00:00", static_cast<std::uint64_t>(i),
                               std::nullopt});
  }
  const std::string reply = serialize_response({status}) + "\n";
  // Guards the test's premise: a reply that fitted into 16384 bytes would not show that long ones
  // are read to their end.
  ASSERT_GT(reply.size(), 8192u * 2);
  OneShotServer server(reply);
  auto r = request_status();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, status.projects);
}

TEST(ControlClient, GivesUpOnASilentWatcher) {
  ScopedTamselHome home;
  // Accepts and then never answers.
  auto listener = local_socket::Listener::bind(*socket_path());
  ASSERT_TRUE(listener.ok());
  // Keeps the accepted connection open until the test ends. If it closed, the client would see an
  // empty reply and report a parse failure instead of running into its timeout.
  std::optional<local_socket::Stream> held;
  std::thread acceptor([&] {
    for (int i = 0; i < 100 && !held; ++i) {
      auto a = listener->accept(200ms);
      if (a.ok() && a->kind == local_socket::AcceptKind::Client) held = std::move(a->stream);
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto r = request_version();
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT on the result, which could otherwise return with the thread
  // still running. The elapsed time is taken earlier, so this wait does not count.
  acceptor.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to read response");
  // One second of slack below the timeout allows for rounding, and 20 seconds above it for a
  // loaded machine.
  EXPECT_GE(took, kClientTimeout - 1s);
  EXPECT_LT(took, kClientTimeout + 20s);
}

}  // namespace
}  // namespace tamsel::ops::daemon_client
