/*
 * Talks to the watcher over its control socket. The socket and the note about a failed start lie
 * in one run folder, whose path socket_path hands out after checking the folder. exchange sends
 * one request over a new connection and parses the one-line reply, which the request functions
 * turn into a plain result or an error. The search for the watcher's pid does not use exchange: it
 * takes the peer's credentials from the connection and returns the pid only after a Version reply,
 * trying the socket path first and then an abstract name derived from it.
 */
#include "tamsel/ops/watcher/daemon_client.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/ops/watcher/pipe_name.hpp"
#include "tamsel/platform/local_socket.hpp"

namespace tamsel::ops::daemon_client {
namespace {

namespace local_socket = platform::local_socket;
using watcher_protocol::parse_response;
using watcher_protocol::request_line;

}  // namespace

// More than a lookup: each call runs the folder's creation and its checks again, so the functions
// built on it can fail here before they reach the socket or the note.
Result<std::filesystem::path> socket_path() {
  TAMSEL_TRY_ASSIGN(root, core::store::store_root());
  auto run = root / "run";
  if (auto made = core::fsutil::create_private_folders(run); !made.ok()) {
    return Error("failed to create daemon run directory", {std::move(made).error().source.text()});
  }
  // The folder keeps the socket's name from other users only when it is this user's alone.
  struct stat st {};
  // lstat does not follow a link, so a symbolic link named run is refused by the folder test
  // below, even if it leads to a folder of this user.
  if (::lstat(run.c_str(), &st) != 0) {
    return Error(fmt::format("the daemon run directory {} cannot be looked at", run.string()),
                 {core::errno_text(errno)});
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error(fmt::format("the daemon run directory {} is not a folder", run.string()));
  }
  if (st.st_uid != ::geteuid()) {
    return Error(
        fmt::format("the daemon run directory {} belongs to another user (uid {})", run.string(), st.st_uid));
  }
  // Comes after the type and owner checks, so it is not applied to a link or to another user's
  // folder.
  core::fsutil::make_private(run);
  return run / "daemon.sock";
}

Result<std::filesystem::path> start_failure_path() {
  TAMSEL_TRY_ASSIGN(socket, socket_path());
  return socket.parent_path() / "daemon.failed";
}

// Best effort: a path or write that fails is not reported. The message comes first and each cause
// follows on a line of its own, so one message with two causes gives three lines.
void record_start_failure(const Error& why) {
  auto path = start_failure_path();
  if (!path) return;
  std::string text = why.message;
  for (const auto& cause : why.causes) text += "\n" + cause;
  (void)core::fsutil::replace_file(*path, text + "\n", core::fsutil::kPrivateFileMode);
}

void clear_start_failure() {
  auto path = start_failure_path();
  if (!path) return;
  std::error_code ec;
  // With an error_code nothing is thrown for a failed removal, and a note that does not exist is
  // no error.
  std::filesystem::remove(*path, ec);
}

// Gives none when the path cannot be had, the note cannot be read or it holds nothing but line
// ends, so callers need not tell these cases apart.
std::optional<std::string> last_start_failure() {
  auto path = start_failure_path();
  if (!path) return std::nullopt;
  auto head = core::fsutil::read_file_head(*path, kShownReasonBytes);
  if (!head.ok()) return std::nullopt;
  // Only a view: head must stay alive until the loop below has copied the lines out.
  std::string_view raw = head->bytes;
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  if (raw.empty()) return std::nullopt;
  // Each line fit to be shown (control characters escaped), the lines kept apart.
  std::string lines;
  bool cut = head->cut;
  // For the three bytes of "a", a line end and "b", start goes 0, 2, 4. The last line sets end to
  // raw.size(), so start moves past it and the loop ends.
  for (std::size_t start = 0; start <= raw.size();) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (start > 0) lines += '\n';
    lines += core::utf8::escape_controls(line);
    // Escaping can make the text longer than the bytes read, so the size is tested again after
    // each line.
    if (lines.size() > kShownReasonBytes) {
      cut = true;
      break;
    }
    start = end + 1;
  }
  if (cut) {
    // At most kShownReasonBytes, ended at a whole character.
    std::size_t keep = std::min(lines.size(), kShownReasonBytes);
    while (keep > 0 && (static_cast<unsigned char>(lines[keep]) & 0xC0) == 0x80) --keep;
    // keep may have moved back: é is C3 A9, and if the limit falls between the two, lines[keep] is
    // A9, a continuation byte, so keep steps back to C3 and both bytes are dropped.
    lines.resize(keep);
    lines += fmt::format("\u2026 (cut short; the whole reason is in {})",
                         core::utf8::escape_controls(path->native()));
  }
  return lines;
}

std::string pipe_name(const std::filesystem::path& socket_path) {
  return "tamsel-daemon-" +
         pipe_name::hash_text(pipe_name::path_hash(socket_path.native(), pipe_name::PathRules::Posix));
}

// Connecting, sending and reading share one deadline: if connecting takes 300 ms, the later steps
// have 300 ms less.
Result<Response> exchange(Request request) {
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  auto left = [&] {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A step that begins 20 ms after the deadline gets 1 ms instead of a negative timeout.
    return std::max(ms, std::chrono::milliseconds(1));
  };
  TAMSEL_TRY_ASSIGN(path, socket_path());
  auto stream = local_socket::connect(path, left());
  if (!stream) {
    Error why = std::move(stream).error().context(
        fmt::format("no daemon appears to be running (couldn't connect to {})", path.string()));
    // Looked up only when connecting failed, where an earlier failed start may explain why nobody
    // listens.
    if (auto failed = last_start_failure()) {
      why.causes.push_back(fmt::format("the watcher could not start: {}", *failed));
    }
    return why;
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
          // The acknowledgement has no content to pass on, so success is an empty Status.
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
          // reply is a local of this function, so the text can be moved out instead of copied.
          return std::move(r.version);
        } else {
          return tamsel::Error(fmt::format("daemon returned an error: {}", r.message));
        }
      },
      std::move(reply.value));
}

namespace {

// The pid of the process at the other end of `stream`, once it answered a Version request within
// `timeout`.
Result<std::optional<pid_t>> watcher_at(local_socket::Stream& stream, std::chrono::milliseconds timeout) {
  // The credentials of the listening process; its Version reply shows that it is a watcher.
  TAMSEL_TRY_ASSIGN(peer, stream.peer());
  // Sending and reading each get the full timeout, unlike in exchange, where the steps share one
  // deadline.
  TAMSEL_TRY(stream.write_all(request_line(Request::Version), timeout));
  TAMSEL_TRY_ASSIGN(line, stream.read_line(kMaxReplyBytes, timeout));
  TAMSEL_TRY_ASSIGN(reply, parse_response(line));
  // Even a well-formed reply of another kind is refused, so the pid of such a listener is not
  // returned.
  if (!std::holds_alternative<Response::Version>(reply.value)) {
    return tamsel::Error("the control socket's owner did not answer like a watcher");
  }
  return std::optional<pid_t>(peer.pid);
}

}  // namespace

// Three outcomes: a pid, none when neither name leads to a watcher, or an error. Once the socket
// path accepts the connection, a bad or late answer is an error and the abstract name is not
// tried.
Result<std::optional<pid_t>> running_watcher_pid() {
  TAMSEL_TRY_ASSIGN(path, socket_path());
  auto stream = local_socket::connect(path, kClientTimeout);
  if (!stream) return legacy_watcher_pid();
  return watcher_at(*stream, kClientTimeout);
}

Result<std::optional<pid_t>> legacy_watcher_pid() {
  TAMSEL_TRY_ASSIGN(path, socket_path());
  // A name anyone may hold: only a listener of this user that answers at once is a watcher.
  auto stream = local_socket::connect_abstract(pipe_name(path));
  if (!stream) return std::optional<pid_t>();
  auto found = watcher_at(*stream, kLegacyProbeTimeout);
  // Unlike at the socket path, a listener that fails the probe counts as no watcher, because its
  // holding this name proves nothing.
  if (!found) return std::optional<pid_t>();
  return found;
}

}  // namespace tamsel::ops::daemon_client
