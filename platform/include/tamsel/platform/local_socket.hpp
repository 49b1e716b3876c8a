// Local stream sockets bound to a socket file, for talking between the programs of one user.
//
// The socket file lives in a folder only its owner can enter, so no other user can take its name;
// both ends still check the user id of the process at the other end (SO_PEERCRED) and refuse any
// other user. A socket path longer than the socket address holds is reached through its folder
// (/proc/self/fd/<folder>/<name>), so the file stays where it was asked to be.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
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

// A bound, listening socket. Owns its file descriptor and its socket file: closing (also when it
// ends) removes the socket file, when it is still the one this listener made.
class Listener {
 public:
  Listener() = default;
  Listener(Listener&& other) noexcept = default;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Creates the socket file `socket_file` and listens. Fails (EADDRINUSE, "Address already in
  // use") when any file is already there.
  static Result<Listener> bind(const std::filesystem::path& socket_file);

  // For a server of which one only may run: `instance_lock` is the lock every such server takes
  // before it binds. Holding it, a socket file on which nobody answers (left by a server that was
  // killed) is removed and the name bound again; one on which a process answers, or a file that is
  // not a socket of this user, is left alone and the bind fails. The listener takes the lock over
  // only when the bind succeeds (a failed bind leaves it with the caller) and keeps it until it
  // closes, after its socket file is gone.
  static Result<Listener> bind_exclusive(const std::filesystem::path& socket_file,
                                         core::FileLock& instance_lock);
  static Result<Listener> bind_exclusive(const std::filesystem::path& socket_file,
                                         core::FileLock&& instance_lock) {
    return bind_exclusive(socket_file, instance_lock);
  }

  // Waits for a client, at most `wait` (forever without one), or until `wake` is raised. A client
  // of another user is closed at once, before anything of it is read, and reported as Refused.
  Result<Accepted> accept(std::optional<std::chrono::milliseconds> wait, const WakeEvent* wake = nullptr);

  [[nodiscard]] bool is_open() const { return fd_.valid(); }
  void close();

 private:
  // Binds once; `err` gets the errno of a failed bind or listen.
  static Result<Listener> bind_file(const std::filesystem::path& socket_file, int& err);

  core::UniqueFd fd_;
  core::UniqueFd folder_;  // the socket file's folder (O_PATH)
  std::string name_;       // the socket file's name in it
  dev_t dev_ = 0;          // the socket file as made
  ino_t ino_ = 0;
  core::FileLock instance_lock_;
};

// Connects to the socket file `socket_file`, waiting at most `timeout` when the listener's queue
// is full. Refuses a listener that belongs to another user.
Result<Stream> connect(const std::filesystem::path& socket_file, std::chrono::milliseconds timeout);

// Connects to the socket named `name` in the abstract namespace, where anyone can take a name: only
// to find a listener of an older version there. Never waits: a listener whose queue is full is
// given up at once, and one that belongs to another user is refused before anything is sent.
Result<Stream> connect_abstract(std::string_view name);

// The longest socket path the socket address takes as it is; longer ones go through their folder.
std::size_t max_direct_path_length();

}  // namespace tamsel::platform::local_socket
