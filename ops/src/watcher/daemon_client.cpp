#include "tamsel/ops/watcher/daemon_client.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tamsel/core/json.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/ops/watcher/pipe_name.hpp"
#include "tamsel/platform/local_socket.hpp"
#include "tamsel/platform/process.hpp"

namespace tamsel::ops::daemon_client {
namespace {

namespace local_socket = platform::local_socket;
namespace process = platform::process;
namespace json = core::json;

constexpr std::string_view kRequestNames[] = {"Status", "Rescan", "Version"};
constexpr std::string_view kResponseNames[] = {"Status", "Ack", "Version", "Error"};

std::string one_of_responses() {
  return "one of `Status`, `Ack`, `Version`, `Error`";
}

bool read_project_status(json::Reader& r, ProjectStatus& out) {
  static constexpr json::FieldSpec kFields[] = {{"work_id", true},          {"project_path", true},
                                                {"title", false},           {"watching_since", true},
                                                {"current_sequence", true}, {"last_checkpoint_at", false}};
  static constexpr json::RecordSpec kSpec{"ProjectStatus", kFields, 6};
  return r.read_record(kSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.work_id);
      case 1:
        return r.read_string(out.project_path);
      case 2:
        return r.read_optional_string(out.title);
      case 3:
        return r.read_string(out.watching_since);
      case 4:
        return r.read_u64(out.current_sequence);
      default:
        return r.read_optional_string(out.last_checkpoint_at);
    }
  });
}

// The data of a struct variant: an object holding the one member `field` (others ignored), or an
// array holding its one value.
template <typename F>
bool read_variant_data(json::Reader& r, std::string_view variant, std::string_view field, F&& read_field) {
  const json::FieldSpec fields[] = {{field, true}};
  const std::string name = fmt::format("variant Response::{}", variant);
  const json::RecordSpec spec{name, fields, 1};
  return r.read_record(spec, [&](std::size_t) { return read_field(); });
}

bool read_response(json::Reader& r, Response& out) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_peek("EOF while parsing a value");
  if (c == '"') {
    std::string name;
    if (!r.read_string(name)) return false;
    if (name == "Ack") {
      out.value = Response::Ack{};
      return true;
    }
    for (auto known : kResponseNames) {
      if (name == known) return r.fail("invalid type: unit variant, expected struct variant");
    }
    return r.fail(fmt::format("unknown variant `{}`, expected {}", name, one_of_responses()));
  }
  if (c != '{') return r.fail_invalid_type("enum Response");
  r.advance();
  c = r.peek_ws();
  if (c == -1) return r.fail_peek("EOF while parsing a value");
  if (c != '"') return r.fail_peek(c == '}' ? "expected value" : "key must be a string");
  std::string name;
  if (!r.read_string(name)) return false;
  if (r.peek_ws() != ':') return r.fail_peek("expected `:`");
  r.advance();
  if (name == "Ack") {
    if (!r.read_null()) return false;
    out.value = Response::Ack{};
  } else if (name == "Status") {
    Response::Status status;
    if (!read_variant_data(r, "Status", "projects", [&] {
          return r.read_seq([&] {
            ProjectStatus p;
            if (!read_project_status(r, p)) return false;
            status.projects.push_back(std::move(p));
            return true;
          });
        })) {
      return false;
    }
    out.value = std::move(status);
  } else if (name == "Version") {
    Response::Version version;
    if (!read_variant_data(r, "Version", "version", [&] { return r.read_string(version.version); }))
      return false;
    out.value = std::move(version);
  } else if (name == "Error") {
    Response::Error error;
    if (!read_variant_data(r, "Error", "message", [&] { return r.read_string(error.message); })) return false;
    out.value = std::move(error);
  } else {
    return r.fail(fmt::format("unknown variant `{}`, expected {}", name, one_of_responses()));
  }
  c = r.peek_ws();
  if (c == '}') {
    r.advance();
    return true;
  }
  if (c == -1) return r.fail_peek("EOF while parsing an object");
  return r.fail_peek("expected `}`");
}

void write_project_status(json::Writer& w, const ProjectStatus& p) {
  w.begin_object();
  w.key("work_id");
  w.string(p.work_id);
  w.key("project_path");
  w.string(p.project_path);
  w.key("title");
  w.optional_string(p.title);
  w.key("watching_since");
  w.string(p.watching_since);
  w.key("current_sequence");
  w.u64(p.current_sequence);
  w.key("last_checkpoint_at");
  w.optional_string(p.last_checkpoint_at);
  w.end_object();
}

}  // namespace

Result<std::filesystem::path> socket_path() {
  TAMSEL_TRY_ASSIGN(root, core::store::store_root());
  auto run = root / "run";
  std::error_code ec;
  std::filesystem::create_directories(run, ec);
  if (ec) return Error("failed to create daemon run directory", {ec.message()});
  return run / "daemon.sock";
}

std::string pipe_name(const std::filesystem::path& socket_path) {
  return "tamsel-daemon-" +
         pipe_name::hash_text(pipe_name::path_hash(socket_path.native(), pipe_name::PathRules::posix));
}

std::string_view request_name(Request request) {
  switch (request) {
    case Request::Status:
      return "Status";
    case Request::Rescan:
      return "Rescan";
    case Request::Version:
      return "Version";
  }
  return "Status";
}

std::string request_line(Request request) {
  return fmt::format("\"{}\"\n", request_name(request));
}

Result<Request> parse_request(std::string_view line) {
  if (!core::utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
  return json::read_whole<Request>(core::utf8::trim_white_space(line), [](json::Reader& r, Request& out) {
    std::size_t index = 0;
    if (!r.read_variant(kRequestNames, index)) return false;
    out = static_cast<Request>(index);
    return true;
  });
}

Result<Response> parse_response(std::string_view line) {
  if (!core::utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
  return json::read_whole<Response>(core::utf8::trim_white_space(line), read_response);
}

std::string serialize_response(const Response& response) {
  json::Writer w(json::Style::Compact);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Response::Ack>) {
          w.string("Ack");
        } else {
          w.begin_object();
          if constexpr (std::is_same_v<T, Response::Status>) {
            w.key("Status");
            w.begin_object();
            w.key("projects");
            w.begin_array();
            for (const auto& p : r.projects) write_project_status(w, p);
            w.end_array();
            w.end_object();
          } else if constexpr (std::is_same_v<T, Response::Version>) {
            w.key("Version");
            w.begin_object();
            w.key("version");
            w.string(r.version);
            w.end_object();
          } else {
            w.key("Error");
            w.begin_object();
            w.key("message");
            w.string(r.message);
            w.end_object();
          }
          w.end_object();
        }
      },
      response.value);
  return w.take();
}

Result<Response> exchange(Request request) {
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  auto left = [&] {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(ms, std::chrono::milliseconds(1));
  };
  TAMSEL_TRY_ASSIGN(path, socket_path());
  const std::string name = pipe_name(path);
  auto stream = local_socket::connect(name, left());
  if (!stream) {
    return std::move(stream).error().context(
        fmt::format("no daemon appears to be running (couldn't connect to {})", path.string()));
  }
  if (auto sent = stream->write_all(request_line(request), left()); !sent) {
    return std::move(sent).error().context("failed to send request");
  }
  auto line = stream->read_line(kMaxReplyBytes, left());
  if (!line) return std::move(line).error().context("failed to read response");
  stream->close();
  if (!core::utf8::is_valid(*line)) {
    return Error("failed to read response", {"stream did not contain valid UTF-8"});
  }
  auto response = parse_response(*line);
  if (!response) return std::move(response).error().context("failed to parse response");
  return response;
}

Result<std::vector<ProjectStatus>> request_status() {
  TAMSEL_TRY_ASSIGN(reply, exchange(Request::Status));
  return std::visit(
      [](auto&& r) -> Result<std::vector<ProjectStatus>> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Response::Status>) {
          return std::move(r.projects);
        } else if constexpr (std::is_same_v<T, Response::Ack>) {
          return tamsel::Error("daemon returned an unexpected acknowledgement for a status request");
        } else if constexpr (std::is_same_v<T, Response::Version>) {
          return tamsel::Error("daemon returned an unexpected version reply for a status request");
        } else {
          return tamsel::Error(fmt::format("daemon returned an error: {}", r.message));
        }
      },
      std::move(reply.value));
}

Status request_rescan() {
  TAMSEL_TRY_ASSIGN(reply, exchange(Request::Rescan));
  return std::visit(
      [](auto&& r) -> Status {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Response::Status>) {
          return tamsel::Error("daemon returned an unexpected status for a rescan request");
        } else if constexpr (std::is_same_v<T, Response::Ack>) {
          return {};
        } else if constexpr (std::is_same_v<T, Response::Version>) {
          return tamsel::Error("daemon returned an unexpected version reply for a rescan request");
        } else {
          return tamsel::Error(fmt::format("daemon returned an error: {}", r.message));
        }
      },
      std::move(reply.value));
}

Result<std::string> request_version() {
  TAMSEL_TRY_ASSIGN(reply, exchange(Request::Version));
  return std::visit(
      [](auto&& r) -> Result<std::string> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Response::Status>) {
          return tamsel::Error("daemon returned an unexpected status for a version request");
        } else if constexpr (std::is_same_v<T, Response::Ack>) {
          return tamsel::Error("daemon returned an unexpected acknowledgement for a version request");
        } else if constexpr (std::is_same_v<T, Response::Version>) {
          return std::move(r.version);
        } else {
          return tamsel::Error(fmt::format("daemon returned an error: {}", r.message));
        }
      },
      std::move(reply.value));
}

Result<std::optional<pid_t>> running_watcher_pid() {
  TAMSEL_TRY_ASSIGN(path, socket_path());
  auto stream = local_socket::connect(pipe_name(path), kClientTimeout);
  if (!stream) return std::optional<pid_t>();
  // The credentials of the listening process; its Version reply shows that it is a watcher.
  TAMSEL_TRY_ASSIGN(peer, stream->peer());
  TAMSEL_TRY(stream->write_all(request_line(Request::Version), kClientTimeout));
  TAMSEL_TRY_ASSIGN(line, stream->read_line(kMaxReplyBytes, kClientTimeout));
  TAMSEL_TRY_ASSIGN(reply, parse_response(line));
  if (!std::holds_alternative<Response::Version>(reply.value)) {
    return tamsel::Error("the control socket's owner did not answer like a watcher");
  }
  return std::optional<pid_t>(peer.pid);
}

std::optional<std::filesystem::path> sibling_executable(std::string_view name) {
  auto self = process::current_executable();
  if (!self) return std::nullopt;
  auto folder = self->parent_path();
  if (folder.empty()) return std::nullopt;
  auto candidate = folder / std::filesystem::path(name);
  std::error_code ec;
  // Anything of that name counts, a folder too: starting it then reports why it cannot run.
  if (std::filesystem::exists(candidate, ec)) return candidate;
  return std::nullopt;
}

Status run_daemon_elevated(std::string_view argument) {
  auto daemon = sibling_executable("tamsel-daemon");
  if (!daemon) return tamsel::Error("Couldn't find tamsel-daemon next to this app.");
  return run_daemon_program(*daemon, argument);
}

Status run_daemon_program(const std::filesystem::path& daemon, std::string_view argument) {
  auto out = process::run(daemon, {std::string(argument)});
  if (!out) return tamsel::Error(out.error().message);
  // What the watcher wrote about a failure stays visible on this program's standard error.
  if (!out->succeeded() && !out->err.empty()) std::fwrite(out->err.data(), 1, out->err.size(), stderr);
  if (!out->exit_code)
    return tamsel::Error(fmt::format("{} finished but its result couldn't be read.", argument));
  if (*out->exit_code != 0)
    return tamsel::Error(fmt::format("{} failed (exit code {}).", argument, *out->exit_code));
  return {};
}

}  // namespace tamsel::ops::daemon_client
