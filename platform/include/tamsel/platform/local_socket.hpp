// Local stream sockets in the abstract namespace, for talking between the programs of one user.
//
// Names in the abstract namespace are visible to every user of the machine, so both ends check the
// user id of the process at the other end (SO_PEERCRED) and refuse any other user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/platform/wake_event.hpp"

namespace tamsel::platform::local_socket {

// The credentials of the process at the other end of a connection.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// One connected stream. Owns its file descriptor; closing happens when it ends.
class Stream {
 public:
  Stream() = default;
  explicit Stream(core::UniqueFd fd) : fd_(std::move(fd)) {}

  [[nodiscard]] bool is_open() const { return fd_.valid(); }
  [[nodiscard]] int fd() const { return fd_.get(); }

  // Reads bytes up to and including the first line feed, or up to the end of the stream when the
  // other end closes first. Fails when the line grows beyond `max_bytes` or when `timeout` passes
  // before the line is complete.
  Result<std::string> read_line(std::size_t max_bytes, std::chrono::milliseconds timeout);

  // Writes every byte of `data`, giving up when `timeout` passes. Never raises SIGPIPE.
  Status write_all(std::string_view data, std::chrono::milliseconds timeout);

  // Ends the sending direction so that the other end sees the end of the stream.
  void shutdown_write();

  // The credentials the kernel recorded for the other end.
  Result<PeerCredentials> peer() const;

  void close();

 private:
  core::UniqueFd fd_;
};

// What one accept found.
enum class AcceptKind {
  Client,   // a connection of this user, in `stream`
  Refused,  // a connection of another user, already closed; `peer` says whose
  Nothing,  // no client came within the wait
  Woken,    // the wake event was raised
};

struct Accepted {
  AcceptKind kind = AcceptKind::Nothing;
  Stream stream;
  PeerCredentials peer;
};

// A bound, listening socket. Owns its file descriptor; closing happens when it ends.
class Listener {
 public:
  Listener() = default;

  // Binds `name` in the abstract namespace and listens. Fails (EADDRINUSE) when another socket
  // already holds the name, so at most one process serves a name at a time.
  static Result<Listener> bind(std::string_view name);

  // Waits for a client, at most `wait` (forever without one), or until `wake` is raised. A client
  // of another user is closed at once, before anything of it is read, and reported as Refused.
  Result<Accepted> accept(std::optional<std::chrono::milliseconds> wait, const WakeEvent* wake = nullptr);

  [[nodiscard]] bool is_open() const { return fd_.valid(); }
  void close();

 private:
  explicit Listener(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;
};

// Connects to the socket named `name` in the abstract namespace, waiting at most `timeout` when
// the listener's queue is full. Refuses a listener that belongs to another user.
Result<Stream> connect(std::string_view name, std::chrono::milliseconds timeout);

// The longest name the abstract namespace takes (the socket address size less the leading NUL).
std::size_t max_name_length();

}  // namespace tamsel::platform::local_socket
