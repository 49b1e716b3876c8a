// The messages of the watcher's control socket, shared by the client and the watcher's server.
//
// One connection carries one exchange: the client connects, writes one request line, reads one
// reply line and closes. Messages are single lines of compact JSON.
#pragma once

#include <cstdint>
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

namespace watcher_protocol {

// The version text of this release; the watcher answers it to a Version request.
inline constexpr std::string_view kWatcherVersion = TAMSEL_VERSION;

// The name of a request value, e.g. "Status".
std::string_view request_name(Request request);

// The request as its JSON line: a JSON string naming the value, then a line feed.
std::string request_line(Request request);

// Reads a request line (white space around the value allowed): the JSON string "Status",
// "Rescan" or "Version", or an object whose only member is one of those names with a null value.
Result<Request> parse_request(std::string_view line);

// The reply as compact JSON, without the line feed.
std::string serialize_response(const Response& response);

// Reads a reply line (white space around the value allowed) in every shape a reply may take.
Result<Response> parse_response(std::string_view line);

}  // namespace watcher_protocol
}  // namespace tamsel::ops
