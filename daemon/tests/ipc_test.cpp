#include "tamsel/daemon/ipc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon::ipc {
namespace {

using namespace std::chrono_literals;
namespace local_socket = platform::local_socket;
namespace daemon_client = ops::daemon_client;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

// A control server on a thread of its own, for the life of the object.
class RunningServer {
 public:
  RunningServer() {
    auto bound = bind_control_socket();
    EXPECT_TRUE(bound.ok()) << (bound.ok() ? "" : bound.error().chain());
    if (!bound.ok()) return;
    thread_ = std::thread(serve, std::move(*bound), running.get_token(), sessions, rescan);
  }
  ~RunningServer() { stop(); }
  // Stops the server and returns how long it took to end.
  std::chrono::steady_clock::duration stop() {
    auto start = std::chrono::steady_clock::now();
    running.request_stop();
    if (thread_.joinable()) thread_.join();
    return std::chrono::steady_clock::now() - start;
  }

  std::stop_source running;
  std::shared_ptr<WatchedSessions> sessions = std::make_shared<WatchedSessions>();
  std::shared_ptr<RescanRequests> rescan = std::make_shared<RescanRequests>();

 private:
  std::thread thread_;
};

// Sends `bytes` on a fresh connection (closing the sending side after them when `close_after`) and
// returns what the server wrote back before closing.
std::string raw_exchange(const std::string& bytes, bool close_after = true) {
  auto s = local_socket::connect(*daemon_client::socket_path(), 5s);
  EXPECT_TRUE(s.ok());
  if (!s.ok()) return "<no connection>";
  (void)s->write_all(bytes, 5s);
  if (close_after) s->shutdown_write();
  auto line = s->read_line(1 << 20, 20s);
  return line.ok() ? *line : "<" + line.error().message + ">";
}

TEST(ControlServer, AnswersEveryRequest) {
  ScopedTamselHome home;
  RunningServer server;
  auto status = daemon_client::request_status();
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_TRUE(status->empty());
  EXPECT_FALSE(server.rescan->pending());
  ASSERT_TRUE(daemon_client::request_rescan().ok());
  // A client that has its acknowledgement knows the request is recorded.
  EXPECT_TRUE(server.rescan->pending());
  auto version = daemon_client::request_version();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "0.2.0");
  EXPECT_LT(server.stop(), 1s);
}

TEST(ControlServer, RequestForms) {
  ScopedTamselHome home;
  RunningServer server;
  const std::string version_line = "{\"Version\":{\"version\":\"0.2.0\"}}\n";
  const std::pair<std::string, std::string> cases[] = {
      {"\"Version\"\n", version_line},
      {"   \"Version\"\r\n", version_line},
      {"{\"Version\":null}\n", version_line},
      {"\"Rescan\"\n", "\"Ack\"\n"},
      {"\"Status\"\n", "{\"Status\":{\"projects\":[]}}\n"},
      // A request longer than one read buffer is read whole.
      {std::string(20000, ' ') + "\"Version\"\n", version_line},
      // Refused: no reply at all, the connection is closed.
      {"Rescan\n", ""},
      {"\"rescan\"\n", ""},
      {"\"Status\" please\n", ""},
      {"", ""},
      {"\"Stat\xFFus\"\n", ""},
      {std::string(70000, ' ') + "\"Version\"\n", ""},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(raw_exchange(request), reply) << request.substr(0, 40);
  // One request per connection: a second line on the same connection is never answered.
  EXPECT_EQ(raw_exchange("\"Version\"\n\"Version\"\n"), version_line);
}

TEST(ControlServer, SilentClientIsDroppedAfterFiveSeconds) {
  ScopedTamselHome home;
  RunningServer server;
  auto s = local_socket::connect(*daemon_client::socket_path(), 5s);
  ASSERT_TRUE(s.ok());
  auto start = std::chrono::steady_clock::now();
  auto line = s->read_line(1024, 30s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "");
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 25s);
  // Meanwhile others were served.
  EXPECT_TRUE(daemon_client::request_version().ok());
}

TEST(ControlServer, ManyClientsAtOnce) {
  ScopedTamselHome home;
  RunningServer server;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([&] {
      if (daemon_client::request_version().ok()) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 32);
}

// At most kMaxConnections connections are served at once: while that many clients hold theirs
// without asking anything, one more is closed at once without a reply, and a line (at most one a
// second) says so; once a client lets go, requests are answered again.
TEST(ControlServer, AtMost64ConnectionsAreServedAtOnce) {
  ScopedTamselHome home;
  ::testing::internal::CaptureStderr();
  RunningServer server;
  const auto name = *daemon_client::socket_path();
  std::vector<local_socket::Stream> silent;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    auto s = local_socket::connect(name, 5s);
    ASSERT_TRUE(s.ok());
    silent.push_back(std::move(*s));
  }
  // Served in order: the version request that answers shows that every silent one has its thread.
  std::vector<Result<std::string>> over;
  for (int i = 0; i < 3; ++i) over.push_back(daemon_client::request_version());
  // Closed at once: before the request is written or before its answer, as the timing falls.
  for (const auto& r : over) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message == "failed to parse response" ||
                r.error().message == "failed to send request")
        << r.error().chain();
  }
  silent.front().close();
  bool answered = false;
  for (int i = 0; i < 200 && !answered; ++i) {
    answered = daemon_client::request_version().ok();
    if (!answered) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(answered);
  silent.clear();
  server.stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARNING: daemon control socket closed 1 connection(s) (64 already being served)"),
            std::string::npos)
      << err;
}

TEST(ControlServer, SecondServerCannotBind) {
  ScopedTamselHome home;
  RunningServer server;
  auto second = bind_control_socket();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message,
            "failed to bind daemon control socket at " + (home.path() / "run" / "daemon.sock").string());
  EXPECT_EQ(second.error().causes,
            std::vector<std::string>{"another watcher is already running for this store (it holds " +
                                     (home.path() / "run" / "daemon.lock").string() + ")"});
}

TEST(ControlServer, SessionsThatDoNotOpen) {
  ScopedTamselHome home;
  TempDir music;
  auto watched = [](std::filesystem::path folder, std::optional<std::string> title, std::uint32_t nanos) {
    WatchedSession s;
    s.project_path = std::move(folder);
    s.title = std::move(title);
    s.watching_since = core::timestamp::Instant{1700000000, nanos, 60};
    return s;
  };
  const std::pair<WatchedSessionCopy, ops::ProjectStatus> cases[] = {
      {{"w1", watched(music / "Song One", std::string("Registry Title"), 0)},
       {"w1", (music / "Song One").string(), std::string("Registry Title"), "2023-11-14T23:13:20+01:00", 0,
        std::nullopt}},
      {{"w2", watched(music / "Blank", std::string("  \t"), 500'000'000)},
       {"w2", (music / "Blank").string(), std::string("Blank"), "2023-11-14T23:13:20.500+01:00", 0,
        std::nullopt}},
      {{"w3", watched(music.path().string() + "/Trailing/", std::nullopt, 1'000)},
       {"w3", music.path().string() + "/Trailing/", std::string("Trailing"),
        "2023-11-14T23:13:20.000001+01:00", 0, std::nullopt}},
      {{"w4", watched("/", std::nullopt, 1)},
       {"w4", "/", std::nullopt, "2023-11-14T23:13:20.000000001+01:00", 0, std::nullopt}},
  };
  for (const auto& [copy, expected] : cases) EXPECT_EQ(project_status(copy), expected) << copy.work_id;

  // The same through the socket, from the shared map.
  RunningServer server;
  {
    std::lock_guard lock(server.sessions->mutex);
    for (const auto& [copy, expected] : cases) server.sessions->sessions[copy.work_id] = copy.session;
  }
  auto status = daemon_client::request_status();
  ASSERT_TRUE(status.ok()) << status.error().chain();
  ASSERT_EQ(status->size(), 4u);
  for (const auto& [copy, expected] : cases) {
    bool found = false;
    for (const auto& p : *status) found = found || p == expected;
    EXPECT_TRUE(found) << copy.work_id;
  }
}

TEST(ControlServer, TitleOfAnOpenedSession) {
  ScopedTamselHome home;
  TempDir music;
  const auto folder = music / "Folder Name";
  auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada",
                                        std::string("Manifest Title"), false);
  ASSERT_TRUE(made.ok()) << made.error().chain();
  WatchedSessionCopy copy{made->work_id, {}};
  copy.session.project_path = folder;
  copy.session.title = "Registry Title";
  copy.session.watching_since = core::timestamp::Instant{0, 0, 0};
  auto status = project_status(copy);
  EXPECT_EQ(status.title, "Manifest Title");
  EXPECT_EQ(status.current_sequence, 0u);
  EXPECT_EQ(status.last_checkpoint_at, std::nullopt);
  EXPECT_EQ(status.watching_since, "1970-01-01T00:00:00+00:00");
  // A blank title in the manifest gives way to the folder's name, not to the registry's title.
  auto opened = core::store::open_project(folder);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(core::store::update_manifest(opened->paths, [](core::WorkManifest& m) -> Status {
                m.title = " ";
                return {};
              }).ok());
  EXPECT_EQ(project_status(copy).title, "Folder Name");
}

// A client written independently: Python's socket module, in the abstract namespace.
TEST(ControlServer, PythonClientGetsTheSameLine) {
  auto python = platform::process::find_program("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  ScopedTamselHome home;
  RunningServer server;
  const std::string name = daemon_client::socket_path()->string();
  const char* script = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
while not data.endswith(b"\n"):
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
s.close()
sys.stdout.buffer.write(data)
)";
  for (auto request : {ops::Request::Status, ops::Request::Rescan, ops::Request::Version}) {
    std::string quoted = "\"";
    quoted += ops::watcher_protocol::request_name(request);
    quoted += '"';
    auto out = platform::process::run(*python, {"-c", script, name, quoted});
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->succeeded()) << out->err;
    auto ours = daemon_client::exchange(request);
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(out->out, ops::watcher_protocol::serialize_response(*ours) + "\n");
  }
}

}  // namespace
}  // namespace tamsel::daemon::ipc
