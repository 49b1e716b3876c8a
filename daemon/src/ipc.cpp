#include "tamsel/daemon/ipc.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"

namespace tamsel::daemon::ipc {
namespace {

namespace local_socket = platform::local_socket;
namespace daemon_client = ops::daemon_client;

void warn(std::string_view what, const Error& error) {
  std::fputs(fmt::format("WARNING: {}: {}\n", what, error.chain()).c_str(), stderr);
}

// The last named component of a folder path: trailing separators and "." are skipped; nothing for
// the root or a path ending in "..".
std::optional<std::string> folder_name(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "/") continue;
    last = s;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

bool is_blank(const std::string& text) {
  return platform::process::trimmed_text(text).empty();
}

}  // namespace

Result<local_socket::Listener> bind_control_socket() {
  TAMSEL_TRY_ASSIGN(path, daemon_client::socket_path());
  auto listener = local_socket::Listener::bind(daemon_client::pipe_name(path));
  if (!listener) {
    return std::move(listener).error().context(
        fmt::format("failed to bind daemon control socket at {}", path.string()));
  }
  return listener;
}

ops::ProjectStatus project_status(const WatchedSessionCopy& entry) {
  ops::ProjectStatus status;
  status.work_id = entry.work_id;
  status.project_path = entry.session.project_path.string();
  std::optional<std::string> candidate = entry.session.title;
  // Opened at request time; a session that does not open is still listed.
  if (auto opened = core::store::open_project(entry.session.project_path); opened.ok()) {
    status.current_sequence = opened->manifest.current_sequence;
    if (!opened->entries.empty()) status.last_checkpoint_at = opened->entries.back().timestamp_local;
    if (opened->manifest.title) candidate = opened->manifest.title;
  }
  if (candidate && !is_blank(*candidate)) {
    status.title = candidate;
  } else {
    status.title = folder_name(entry.session.project_path);
  }
  status.watching_since = core::timestamp::format_rfc3339(entry.session.watching_since);
  return status;
}

ops::Response answer(ops::Request request, WatchedSessions& sessions, std::atomic<bool>& rescan_requested) {
  switch (request) {
    case ops::Request::Status: {
      ops::Response::Status reply;
      for (const auto& copy : status_list(sessions)) reply.projects.push_back(project_status(copy));
      return {std::move(reply)};
    }
    case ops::Request::Rescan:
      rescan_requested.store(true);
      return {ops::Response::Ack{}};
    case ops::Request::Version:
      return {ops::Response::Version{std::string(ops::watcher_protocol::kWatcherVersion)}};
  }
  return {ops::Response::Ack{}};
}

Status handle_connection(local_socket::Stream& stream, WatchedSessions& sessions,
                         std::atomic<bool>& rescan_requested) {
  auto line = stream.read_line(kMaxRequestBytes, kRequestTimeout);
  if (!line) return std::move(line).error().context("failed to read request");
  auto request = ops::watcher_protocol::parse_request(*line);
  if (!request) return std::move(request).error().context("failed to parse request");
  const std::string reply =
      ops::watcher_protocol::serialize_response(answer(*request, sessions, rescan_requested)) + "\n";
  if (auto written = stream.write_all(reply, kRequestTimeout); !written) {
    return std::move(written).error().context("failed to write response");
  }
  return {};
}

void serve(local_socket::Listener listener, std::shared_ptr<std::atomic<bool>> service_running,
           std::shared_ptr<WatchedSessions> sessions, std::shared_ptr<std::atomic<bool>> rescan_requested) {
  while (service_running->load()) {
    auto accepted = listener.accept(kWaitSlice);
    if (!accepted) {
      warn("daemon control socket accept failed", accepted.error());
      std::this_thread::sleep_for(kWaitSlice);
      continue;
    }
    if (!accepted->has_value()) continue;
    try {
      std::thread([stream = std::move(**accepted), sessions, rescan_requested]() mutable {
        try {
          if (auto handled = handle_connection(stream, *sessions, *rescan_requested); !handled) {
            warn("daemon control connection failed", handled.error());
          }
        } catch (const std::exception& e) {
          warn("daemon control connection failed", Error(e.what()));
        }
      }).detach();
    } catch (const std::system_error& e) {
      // No thread for this client: its connection closes without a reply.
      warn("daemon control socket accept failed", Error(e.what()));
    }
  }
  listener.close();
}

}  // namespace tamsel::daemon::ipc
