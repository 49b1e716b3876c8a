#include "tamsel/daemon/ipc.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"

namespace tamsel::daemon::ipc {
namespace {

namespace local_socket = platform::local_socket;
namespace daemon_client = ops::daemon_client;

using Clock = std::chrono::steady_clock;

void warn(std::string_view what, const Error& error) {
  std::fputs(fmt::format("WARNING: {}: {}\n", what, core::utf8::escape_controls(error.chain())).c_str(),
             stderr);
}

// Connections closed at once, told of in at most one line per kNoteInterval: the first at once, the
// ones that follow within the interval counted into the next line.
class Tally {
 public:
  explicit Tally(std::string_view what) : what_(what) {}

  void add(std::string detail) {
    ++count_;
    detail_ = std::move(detail);
  }

  // Writes the line when one is due; returns when the next one will be due, if any is waiting.
  std::optional<Clock::time_point> flush(Clock::time_point now) {
    if (count_ > 0 && (!last_ || now >= *last_ + kNoteInterval)) {
      std::fputs(
          fmt::format("WARNING: daemon control socket {} {} connection(s) ({})\n", what_, count_, detail_)
              .c_str(),
          stderr);
      last_ = now;
      count_ = 0;
    }
    if (count_ == 0) return std::nullopt;
    return *last_ + kNoteInterval;
  }

 private:
  std::string_view what_;
  std::uint64_t count_ = 0;
  std::string detail_;
  std::optional<Clock::time_point> last_;
};

// The earlier of two optional times.
std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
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
  auto path = daemon_client::socket_path();
  if (!path) {
    daemon_client::record_start_failure(path.error());
    return std::move(path).error();
  }
  const auto context = fmt::format("failed to bind daemon control socket at {}", path->string());
  // One watcher per store: the lock on run/daemon.lock is held for as long as the socket is.
  auto lock = core::fsutil::try_lock_file(path->parent_path() / "daemon");
  if (!lock.ok()) {
    Error why = std::move(lock).error().to_error().context(context);
    daemon_client::record_start_failure(why);
    return why;
  }
  if (!lock->has_value()) {
    // The watcher that holds the lock serves the store: this start records nothing.
    return Error(context,
                 {fmt::format("another watcher is already running for this store (it holds {})",
                              core::fsutil::lock_path_for(path->parent_path() / "daemon").string())});
  }
  core::FileLock& held = **lock;
  // Why this start failed, recorded while the lock is still held, so that a watcher that takes it
  // next (and clears the record) always comes after; unless a watcher answers after all.
  auto failed = [&](Error why) {
    if (!daemon_client::request_version().ok()) daemon_client::record_start_failure(why);
    return why;
  };
  // A watcher of an older version may still serve this store under its former name; two watchers
  // would sign every save twice.
  if (auto legacy = daemon_client::legacy_watcher_pid(); legacy.ok() && legacy->has_value()) {
    auto ended = platform::process::terminate(**legacy, kLegacyStopWait);
    if (!ended.ok() || !*ended) {
      return failed(Error(
          context,
          {fmt::format("an older watcher (process {}) still serves this store and did not stop", **legacy)}));
    }
    std::fputs(fmt::format("Stopped an older watcher (process {}) that still served this store.\n", **legacy)
                   .c_str(),
               stdout);
  }
  auto listener = local_socket::Listener::bind_exclusive(*path, held);
  if (!listener) return failed(std::move(listener).error().context(context));
  // Started: what an earlier start recorded no longer holds.
  daemon_client::clear_start_failure();
  return listener;
}

ops::ProjectStatus project_status(const WatchedSessionCopy& entry) {
  ops::ProjectStatus status;
  status.work_id = entry.work_id;
  status.project_path = entry.session.project_path.string();
  std::optional<std::string> candidate = entry.session.title;
  // Read at request time, only the manifest and the end of the ledger; a session that does not
  // read is still listed.
  if (auto summary = core::store::read_summary(entry.session.project_path); summary.ok()) {
    status.current_sequence = summary->entries;
    status.last_checkpoint_at = summary->last_entry_time;
    if (summary->manifest.title) candidate = summary->manifest.title;
  }
  if (candidate && !is_blank(*candidate)) {
    status.title = candidate;
  } else {
    status.title = folder_name(entry.session.project_path);
  }
  status.watching_since = core::timestamp::format_rfc3339(entry.session.watching_since);
  return status;
}

ops::Response answer(ops::Request request, WatchedSessions& sessions, RescanRequests& rescan) {
  switch (request) {
    case ops::Request::Status: {
      ops::Response::Status reply;
      for (const auto& copy : status_list(sessions)) reply.projects.push_back(project_status(copy));
      return {std::move(reply)};
    }
    case ops::Request::Rescan:
      rescan.request();
      return {ops::Response::Ack{}};
    case ops::Request::Version:
      return {ops::Response::Version{std::string(ops::watcher_protocol::kWatcherVersion)}};
  }
  return {ops::Response::Ack{}};
}

Status handle_connection(local_socket::Stream& stream, WatchedSessions& sessions, RescanRequests& rescan) {
  auto line = stream.read_line(kMaxRequestBytes, kRequestTimeout);
  if (!line) return std::move(line).error().context("failed to read request");
  auto request = ops::watcher_protocol::parse_request(*line);
  if (!request) return std::move(request).error().context("failed to parse request");
  const std::string reply =
      ops::watcher_protocol::serialize_response(answer(*request, sessions, rescan)) + "\n";
  if (auto written = stream.write_all(reply, kRequestTimeout); !written) {
    return std::move(written).error().context("failed to write response");
  }
  return {};
}

void serve(local_socket::Listener listener, std::stop_token stop, std::shared_ptr<WatchedSessions> sessions,
           std::shared_ptr<RescanRequests> rescan) {
  auto wake = platform::WakeEvent::create();
  if (!wake) {
    warn("daemon control socket unavailable", wake.error());
    return;
  }
  std::stop_callback on_stop(stop, [&wake] { wake->raise(); });
  // Connections being served; each connection thread counts itself out when it ends.
  auto active = std::make_shared<std::atomic<std::size_t>>(0);
  Tally refused("refused");
  Tally turned_away("closed");
  std::optional<Clock::time_point> note_due;

  while (!stop.stop_requested()) {
    std::optional<std::chrono::milliseconds> wait;
    if (note_due) wait = std::chrono::ceil<std::chrono::milliseconds>(*note_due - Clock::now());
    auto accepted = listener.accept(wait, &*wake);
    if (!accepted) {
      warn("daemon control socket accept failed", accepted.error());
      wake->wait(kAcceptPause);  // no busy loop while the system refuses, e.g. out of descriptors
      continue;
    }
    switch (accepted->kind) {
      case local_socket::AcceptKind::Nothing:
      case local_socket::AcceptKind::Woken:
        break;
      case local_socket::AcceptKind::Refused:
        refused.add(
            fmt::format("of another user; the last: uid {}, pid {}", accepted->peer.uid, accepted->peer.pid));
        break;
      case local_socket::AcceptKind::Client: {
        if (active->load() >= kMaxConnections) {
          turned_away.add(fmt::format("{} already being served", kMaxConnections));
          break;  // the stream closes here
        }
        active->fetch_add(1);
        try {
          std::thread([stream = std::move(accepted->stream), sessions, rescan, active]() mutable {
            try {
              if (auto handled = handle_connection(stream, *sessions, *rescan); !handled) {
                warn("daemon control connection failed", handled.error());
              }
            } catch (const std::exception& e) {
              warn("daemon control connection failed", Error(e.what()));
            }
            stream.close();
            active->fetch_sub(1);
          }).detach();
        } catch (const std::system_error& e) {
          // No thread for this client: its connection closes without a reply.
          active->fetch_sub(1);
          warn("daemon control socket accept failed", Error(e.what()));
        }
        break;
      }
    }
    const auto now = Clock::now();
    note_due = earliest(refused.flush(now), turned_away.flush(now));
  }
  listener.close();
}

}  // namespace tamsel::daemon::ipc
