// The watcher's control server: answers Status, Rescan and Version requests on the control socket,
// one request per connection, each connection on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "tamsel/core/result.hpp"
#include "tamsel/daemon/watched_sessions.hpp"
#include "tamsel/ops/watcher/watcher_protocol.hpp"
#include "tamsel/platform/local_socket.hpp"

namespace tamsel::daemon::ipc {

// How long a client may take to send its request, and how long it may be.
inline constexpr std::chrono::milliseconds kRequestTimeout{5'000};
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// How often the accept loop looks at the running flag.
inline constexpr std::chrono::milliseconds kWaitSlice{200};

// Takes this store root's control socket. Fails with "failed to bind daemon control socket at {}"
// (the socket path) when another watcher holds it, or with the socket path's own error.
Result<platform::local_socket::Listener> bind_control_socket();

// The server thread's body: accepts connections until `service_running` is cleared, looking at the
// flag at least every 200 ms, and hands each to a detached connection thread.
void serve(platform::local_socket::Listener listener, std::shared_ptr<std::atomic<bool>> service_running,
           std::shared_ptr<WatchedSessions> sessions, std::shared_ptr<std::atomic<bool>> rescan_requested);

// One connection: reads one request (at most 64 KiB within 5 s), answers it and closes. Fails with
// "failed to read request", "failed to parse request" or "failed to write response".
Status handle_connection(platform::local_socket::Stream& stream, WatchedSessions& sessions,
                         std::atomic<bool>& rescan_requested);

// The reply to one parsed request.
ops::Response answer(ops::Request request, WatchedSessions& sessions, std::atomic<bool>& rescan_requested);

// The status of one watched session, read from its files now.
ops::ProjectStatus project_status(const WatchedSessionCopy& entry);

}  // namespace tamsel::daemon::ipc
