// The watcher's control server: answers Status, Rescan and Version requests on the control socket,
// one request per connection, each connection on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "tamsel/core/result.hpp"
#include "tamsel/daemon/watched_sessions.hpp"
#include "tamsel/ops/watcher/watcher_protocol.hpp"
#include "tamsel/platform/local_socket.hpp"

namespace tamsel::daemon::ipc {

// How long a client may take to send its request, and how long it may be.
inline constexpr std::chrono::milliseconds kRequestTimeout{5'000};
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// At most this many connections are served at once; further ones are closed at once.
inline constexpr std::size_t kMaxConnections = 64;
// Refused and turned-away connections are told of in at most one line per second each.
inline constexpr std::chrono::seconds kNoteInterval{1};
// How long a watcher of an older version found serving the store is given to stop.
inline constexpr std::chrono::milliseconds kLegacyStopWait{10'000};
// The pause after the system failed an accept (out of descriptors, for example).
inline constexpr std::chrono::milliseconds kAcceptPause{200};

// Takes this store root's control socket (and the lock that lets one watcher run per store),
// first stopping a watcher of an older version that still answers under the store's former socket
// name. Fails with "failed to bind daemon control socket at {}" (the socket path) when another
// watcher runs, or with the socket path's own error. The store's start-failure record
// (run/daemon.failed) says only why the store has no watcher: a start that finds another watcher
// holding the lock records nothing; any other failure is recorded before the lock is let go (unless
// a watcher answers after all), and a successful start removes the record while it holds the lock.
Result<platform::local_socket::Listener> bind_control_socket();

// The server thread's body: accepts connections until `stop` is requested, and hands each client of
// this user to a detached connection thread, at most kMaxConnections at a time. A connection of
// another user, or one beyond the limit, is closed at once without a pause. The thread sleeps until
// a client comes or the stop is requested; it wakes on a timer only to write a pending note.
void serve(platform::local_socket::Listener listener, std::stop_token stop,
           std::shared_ptr<WatchedSessions> sessions, std::shared_ptr<RescanRequests> rescan);

// One connection: reads one request (at most 64 KiB within 5 s), answers it and closes. Fails with
// "failed to read request", "failed to parse request" or "failed to write response".
Status handle_connection(platform::local_socket::Stream& stream, WatchedSessions& sessions,
                         RescanRequests& rescan);

// The reply to one parsed request.
ops::Response answer(ops::Request request, WatchedSessions& sessions, RescanRequests& rescan);

// The status of one watched session, read from its files now.
ops::ProjectStatus project_status(const WatchedSessionCopy& entry);

}  // namespace tamsel::daemon::ipc
