#include "tamsel/ops/watcher/daemon_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tamsel/platform/local_socket.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops::daemon_client {
namespace {

using namespace std::chrono_literals;
namespace local_socket = platform::local_socket;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

TEST(ControlMessages, RequestLines) {
  EXPECT_EQ(request_line(Request::Status), "\"Status\"\n");
  EXPECT_EQ(request_line(Request::Rescan), "\"Rescan\"\n");
  EXPECT_EQ(request_line(Request::Version), "\"Version\"\n");
}

TEST(ControlMessages, ParseRequest) {
  const std::pair<std::string, Request> accepted[] = {
      {"\"Status\"\n", Request::Status},
      {"  \"Rescan\"\r\n", Request::Rescan},
      {"{\"Version\":null}", Request::Version},
      {"\xC2\xA0\"Status\"\xE2\x80\x83\n", Request::Status},  // Unicode white space around it
      {std::string(10000, ' ') + "\"Version\"\n", Request::Version},
  };
  for (const auto& [line, expected] : accepted) {
    auto r = parse_request(line);
    ASSERT_TRUE(r.ok()) << line << r.error().chain();
    EXPECT_EQ(*r, expected);
  }
  for (const char* line :
       {"Rescan\n", "\"rescan\"\n", "\"Status\" x\n", "\"Status\"\"Status\"", "", "\n", "{\"Status\":1}",
        "{\"Status\":null,\"Rescan\":null}", "\"Busy\"", "[\"Status\"]", "\"Sta\xFFtus\""}) {
    EXPECT_FALSE(parse_request(line).ok()) << line;
  }
}

TEST(ControlMessages, SerializeResponse) {
  EXPECT_EQ(serialize_response({Response::Ack{}}), "\"Ack\"");
  EXPECT_EQ(serialize_response({Response::Version{"0.2.0"}}), "{\"Version\":{\"version\":\"0.2.0\"}}");
  EXPECT_EQ(serialize_response({Response::Status{}}), "{\"Status\":{\"projects\":[]}}");
  EXPECT_EQ(serialize_response({Response::Error{"busy \"now\""}}),
            "{\"Error\":{\"message\":\"busy \\\"now\\\"\"}}");
  Response::Status status;
  status.projects.push_back({"w1", "/m/a b", std::nullopt, "2024-01-01T00:00:00+00:00", 3, std::nullopt});
  status.projects.push_back({"w2", "/m/c", "Song", "2024-01-01T00:00:00.500-05:30", 18446744073709551615ULL,
                             "2024-01-02T00:00:00+00:00"});
  EXPECT_EQ(
      serialize_response({status}),
      "{\"Status\":{\"projects\":[{\"work_id\":\"w1\",\"project_path\":\"/m/a b\",\"title\":null,"
      "\"watching_since\":\"2024-01-01T00:00:00+00:00\",\"current_sequence\":3,\"last_checkpoint_at\":null},"
      "{\"work_id\":\"w2\",\"project_path\":\"/m/c\",\"title\":\"Song\",\"watching_since\":"
      "\"2024-01-01T00:00:00.500-05:30\",\"current_sequence\":18446744073709551615,\"last_checkpoint_at\":"
      "\"2024-01-02T00:00:00+00:00\"}]}}");
  // Every serialized reply reads back as itself.
  for (const Response& r : {Response{Response::Ack{}}, Response{Response::Version{"x"}}, Response{status},
                            Response{Response::Error{"m"}}}) {
    auto back = parse_response(serialize_response(r));
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(*back, r);
  }
}

TEST(ControlMessages, ParseResponseShapes) {
  const std::pair<std::string, Response> accepted[] = {
      {"\"Ack\"", {Response::Ack{}}},
      {"{\"Ack\":null}", {Response::Ack{}}},
      {" \"Ack\" \r\n", {Response::Ack{}}},
      {"{\"Version\":{\"version\":\"1.0\",\"extra\":[1,{}]}}", {Response::Version{"1.0"}}},
      {"{\"Version\":[\"1.0\"]}", {Response::Version{"1.0"}}},
      {"{\"Error\":{\"message\":\"no\"}}", {Response::Error{"no"}}},
      {"{\"Status\":{\"projects\":[]}}", {Response::Status{}}},
      // Unknown members of a session are ignored; a missing title and last take read as null.
      {"{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"watching_since\":\"t\","
       "\"current_sequence\":7,\"colour\":\"red\"}]}}",
       {Response::Status{{{"w", "/p", std::nullopt, "t", 7, std::nullopt}}}}},
      // The array form of a session.
      {"{\"Status\":[[[\"w\",\"/p\",\"T\",\"t\",0,\"l\"]]]}",
       {Response::Status{{{"w", "/p", "T", "t", 0, "l"}}}}},
  };
  for (const auto& [line, expected] : accepted) {
    auto r = parse_response(line);
    ASSERT_TRUE(r.ok()) << line << ": " << r.error().chain();
    EXPECT_EQ(*r, expected) << line;
  }
  const char* refused[] = {
      "",
      "\"Status\"",                                           // a data variant given as a bare string
      "{\"Busy\":{}}",                                        // unknown value
      "\"Ack\" \"Ack\"",                                      // something after the value
      "{\"Version\":{}}",                                     // data member missing
      "{\"Version\":{\"version\":\"a\",\"version\":\"b\"}}",  // given twice
      "{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"current_sequence\":1}]}}",
      "{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"watching_since\":\"t\","
      "\"current_sequence\":-1}]}}",
      "{\"Status\":{\"projects\":[{\"work_id\":\"w\",\"project_path\":\"/p\",\"watching_since\":\"t\","
      "\"current_sequence\":18446744073709551616}]}}",
      "{\"Ack\":null,\"Ack\":null}",
      "{\"Ack\":1}",
      "[\"Ack\"]",
  };
  for (const char* line : refused) EXPECT_FALSE(parse_response(line).ok()) << line;
}

TEST(ControlSocket, PathAndName) {
  ScopedTamselHome home;
  auto path = socket_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, home.path() / "run" / "daemon.sock");
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "run"));
  EXPECT_FALSE(std::filesystem::exists(*path));
  const std::string name = pipe_name(*path);
  EXPECT_EQ(name.rfind("tamsel-daemon-", 0), 0u);
  EXPECT_LE(name.size(), 14u + 16u);
  // Another spelling of the same folder meets on the same name; another store root does not.
  EXPECT_EQ(pipe_name(home.path().string() + "//run/./daemon.sock"), name);
  EXPECT_NE(pipe_name(home.path() / "other" / "run" / "daemon.sock"), name);
}

TEST(ControlSocket, RunFolderThatCannotBeMade) {
  ScopedTamselHome home;
  tamsel::testing::write_file(home.path() / "file", "x");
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
  explicit OneShotServer(std::string reply) {
    auto name = pipe_name(*socket_path());
    auto bound = local_socket::Listener::bind(name);
    EXPECT_TRUE(bound.ok());
    listener_ = std::move(*bound);
    thread_ = std::thread([this, reply = std::move(reply)] {
      for (int i = 0; i < 50; ++i) {
        auto accepted = listener_.accept(200ms);
        if (!accepted.ok() || !accepted->has_value()) continue;
        auto& stream = **accepted;
        auto line = stream.read_line(1 << 20, 5s);
        if (line.ok()) request_ = *line;
        if (!reply.empty()) (void)stream.write_all(reply, 5s);
        return;
      }
    });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
  }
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
  EXPECT_EQ(status.error().causes, std::vector<std::string>{"Connection refused"});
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
    OneShotServer server(c.reply);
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
  ASSERT_GT(reply.size(), 8192u * 2);
  OneShotServer server(reply);
  auto r = request_status();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, status.projects);
}

TEST(ControlClient, GivesUpOnASilentWatcher) {
  ScopedTamselHome home;
  // Accepts and then never answers.
  auto listener = local_socket::Listener::bind(pipe_name(*socket_path()));
  ASSERT_TRUE(listener.ok());
  std::optional<local_socket::Stream> held;
  std::thread acceptor([&] {
    for (int i = 0; i < 100 && !held; ++i) {
      auto a = listener->accept(200ms);
      if (a.ok() && a->has_value()) held = std::move(**a);
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto r = request_version();
  auto took = std::chrono::steady_clock::now() - start;
  acceptor.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to read response");
  EXPECT_GE(took, kClientTimeout - 1s);
  EXPECT_LT(took, kClientTimeout + 20s);
}

TEST(Launcher, SiblingPrograms) {
  // The test programs of the other folders are built beside this one.
  auto found = sibling_executable("core_tests");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->filename(), "core_tests");
  EXPECT_TRUE(found->is_absolute());
  EXPECT_FALSE(sibling_executable("tamsel-no-such-program").has_value());
  auto missing = run_daemon_elevated("install");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Couldn't find tamsel-daemon next to this app.");
}

TEST(Launcher, OutcomeTexts) {
  TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    auto p = dir / name;
    tamsel::testing::write_script(p, body);
    return p;
  };
  EXPECT_TRUE(run_daemon_program(script("ok", "[ \"$1\" = install ] && exit 0; exit 9\n"), "install").ok());
  auto failed = run_daemon_program(script("fail", "echo 'Error: boom' >&2; exit 1\n"), "install");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), Error("install failed (exit code 1)."));
  auto rejected = run_daemon_program(script("two", "exit 2\n"), "uninstall");
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), Error("uninstall failed (exit code 2)."));
  auto killed = run_daemon_program(script("killed", "kill -KILL $$\n"), "install");
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), Error("install finished but its result couldn't be read."));
  // A folder of that name is found, and starting it reports the system's reason.
  std::filesystem::create_directories(dir / "tamsel-daemon");
  auto folder = run_daemon_program(dir / "tamsel-daemon", "install");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), Error("Permission denied"));
  // The path reaches the program as one argument whatever it holds.
  auto odd = script("it's a \"daemon\" $x", "exit 0\n");
  EXPECT_TRUE(run_daemon_program(odd, "install").ok());
}

}  // namespace
}  // namespace tamsel::ops::daemon_client
