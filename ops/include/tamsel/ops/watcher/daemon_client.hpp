// The control socket of the background watcher: its path and name, and the client side of one
// exchange (the messages are in watcher_protocol).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/ops/watcher/watcher_protocol.hpp"

namespace tamsel::ops::daemon_client {

// A client gives up on an exchange that has not finished after this long.
inline constexpr std::chrono::milliseconds kClientTimeout{10'000};

// The largest reply a client reads.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// <store root>/run/daemon.sock: the watcher's control socket file. Creates the folder "run" (0700)
// and makes sure that it is a folder of this user that no one else may enter (taking the group's
// and others' bits off one made by an older version), so that no other user can take the name.
// Fails with "the daemon run directory {} ..." when it belongs to another user or is no folder.
Result<std::filesystem::path> socket_path();

// "tamsel-daemon-" and the lowercase hexadecimal hash of the socket path's components: the name the
// control socket is known by.
std::string pipe_name(const std::filesystem::path& socket_path);

// <store root>/run/daemon.failed: why the last watcher of this store could not start, written by
// that watcher and removed by the next one that starts.
Result<std::filesystem::path> start_failure_path();
// Records why the watcher could not start; failures to record are ignored.
void record_start_failure(const Error& why);
// Removes the record (a watcher started); failures are ignored.
void clear_start_failure();
// The most of a recorded reason that is shown.
inline constexpr std::size_t kShownReasonBytes = 4096;
// The recorded reason, one line per cause, when there is one, fit to be shown: each line's control
// characters escaped as a warning escapes them, and a reason longer than kShownReasonBytes cut
// there, with "… (cut short; the whole reason is in {})" (the record's path) after it.
std::optional<std::string> last_start_failure();

// Connects to the watcher of this store root, sends `request` and returns its reply, within
// kClientTimeout. Fails with "no daemon appears to be running (couldn't connect to {})" (the socket
// path) when nothing answers, with the connection's error and, when the last watcher could not
// start, "the watcher could not start: {}" as causes; or with "failed to send request", "failed to read
// response" or "failed to parse response" over the cause.
Result<Response> exchange(Request request);

// Sends Status; returns the watched sessions.
Result<std::vector<ProjectStatus>> request_status();
// Sends Rescan; succeeds when the watcher acknowledged.
Status request_rescan();
// Sends Version; returns the watcher's version text.
Result<std::string> request_version();

// The process id of the watcher that answers on this store root's control socket, confirmed by a
// Version exchange; else that of a watcher of an older version still answering under pipe_name in
// the abstract namespace; nothing when no watcher answers.
Result<std::optional<pid_t>> running_watcher_pid();

// How long a listener under the store's former name in the abstract namespace is given to answer.
inline constexpr std::chrono::milliseconds kLegacyProbeTimeout{500};

// The process id of a watcher of this user that answers under pipe_name in the abstract namespace,
// where watchers of older versions served the store, confirmed by a Version exchange within
// kLegacyProbeTimeout; nothing when none answers there. Never waits on a holder of the name: one of
// another user, or one whose queue is full, is passed over at once.
Result<std::optional<pid_t>> legacy_watcher_pid();

}  // namespace tamsel::ops::daemon_client
