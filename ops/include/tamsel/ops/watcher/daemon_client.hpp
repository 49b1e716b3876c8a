// The control socket of the background watcher: its name, its messages, the client side of one
// exchange, and finding and running the system's sibling programs.
//
// One connection carries one exchange: the client connects, writes one request line, reads one
// reply line and closes. Messages are single lines of compact JSON.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel/core/result.hpp"

namespace tamsel::ops {

// A request to the watcher.
enum class Request {
  Status,   // which sessions it watches now
  Rescan,   // read the registry again as soon as possible
  Version,  // its version text
};

// One watched session as the watcher reports it.
struct ProjectStatus {
  std::string work_id;
  std::string project_path;
  std::optional<std::string> title;
  std::string watching_since;
  std::uint64_t current_sequence = 0;
  std::optional<std::string> last_checkpoint_at;

  friend bool operator==(const ProjectStatus&, const ProjectStatus&) = default;
};

// The watcher's reply.
struct Response {
  struct Status {
    std::vector<ProjectStatus> projects;
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Ack {
    friend bool operator==(const Ack&, const Ack&) = default;
  };
  struct Version {
    std::string version;
    friend bool operator==(const Version&, const Version&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Status, Ack, Version, Error> value;

  friend bool operator==(const Response&, const Response&) = default;
};

namespace daemon_client {

// The version text of this release; the watcher answers it to a Version request.
inline constexpr std::string_view kWatcherVersion = TAMSEL_VERSION;

// A client gives up on an exchange that has not finished after this long.
inline constexpr std::chrono::milliseconds kClientTimeout{10'000};

// The largest reply a client reads.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// <store root>/run/daemon.sock. Creates the folder "run". The file itself is never created: the
// path only names the socket and is shown in messages.
Result<std::filesystem::path> socket_path();

// "tamsel-daemon-" and the lowercase hexadecimal hash of the socket path's components: the name of
// the control socket in the abstract namespace.
std::string pipe_name(const std::filesystem::path& socket_path);

// ---- messages

// The request as its JSON line: a JSON string naming the value, then a line feed.
std::string request_line(Request request);

// Reads a request line (white space around the value allowed): the JSON string "Status",
// "Rescan" or "Version", or an object whose only member is one of those names with a null value.
Result<Request> parse_request(std::string_view line);

// The reply as compact JSON, without the line feed.
std::string serialize_response(const Response& response);

// Reads a reply line (white space around the value allowed) in every shape a reply may take.
Result<Response> parse_response(std::string_view line);

// The name of a request value, e.g. "Status".
std::string_view request_name(Request request);

// ---- one exchange

// Connects to the watcher of this store root, sends `request` and returns its reply, within
// kClientTimeout. Fails with "no daemon appears to be running (couldn't connect to {})" (the socket
// path) when nothing answers, or with "failed to send request", "failed to read response" or
// "failed to parse response" over the cause.
Result<Response> exchange(Request request);

// Sends Status; returns the watched sessions.
Result<std::vector<ProjectStatus>> request_status();
// Sends Rescan; succeeds when the watcher acknowledged.
Status request_rescan();
// Sends Version; returns the watcher's version text.
Result<std::string> request_version();

// The process id of the watcher that answers on this store root's control socket, confirmed by a
// Version exchange; nothing when no watcher answers.
Result<std::optional<pid_t>> running_watcher_pid();

// ---- sibling programs

// The program `name` (e.g. "tamsel-tray") in the folder of the running program, when something of
// that name exists there; nothing otherwise.
std::optional<std::filesystem::path> sibling_executable(std::string_view name);

// Runs the sibling tamsel-daemon with `argument` ("install" or "uninstall") and waits for it. A
// per-user service needs no administrator rights, so the program is run directly. The error is one
// plain text for the user.
Status run_daemon_elevated(std::string_view argument);

// What run_daemon_elevated does once it has found the program: runs `daemon` with `argument`, waits,
// and turns its exit status into success or "{argument} failed (exit code {status})." and the like.
Status run_daemon_program(const std::filesystem::path& daemon, std::string_view argument);

}  // namespace daemon_client
}  // namespace tamsel::ops
