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

// <store root>/run/daemon.sock. Creates the folder "run". The file itself is never created: the
// path only names the socket and is shown in messages.
Result<std::filesystem::path> socket_path();

// "tamsel-daemon-" and the lowercase hexadecimal hash of the socket path's components: the name of
// the control socket in the abstract namespace.
std::string pipe_name(const std::filesystem::path& socket_path);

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

}  // namespace tamsel::ops::daemon_client
