/*
 * Stream sockets on the local machine, for a server that listens on a socket file and for clients
 * that connect to a file or an abstract name. Both sides ask the kernel for the peer's user and
 * turn away one that is not the process's own effective user. A Stream's socket is non-blocking by
 * the time a caller gets it: reads and writes try first and wait in poll() only when the kernel
 * would block, up to a deadline. A Listener keeps its folder open and remembers the device and
 * inode of its file, so that closing it removes that file and no other.
 */
#include "tamsel/platform/local_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "tamsel/core/error.hpp"

namespace tamsel::platform::local_socket {
namespace {

using Clock = std::chrono::steady_clock;

using core::errno_text;

namespace fs = std::filesystem;

// A socket address for a socket file: its path when it fits, else the path through its folder's
// descriptor (`folder`, which must stay open while the address is used).
struct Address {
  // Zeroed, which also supplies the NUL after a path copied into it.
  sockaddr_un addr{};
  socklen_t len = 0;
};

Result<Address> address_of(const fs::path& file, int folder) {
  const std::string& text = file.native();
  if (text.empty()) return Error("the socket path is empty");
  if (text.find('\0') != std::string::npos) return Error("the socket path holds a NUL character");
  std::string use = text;
  // A path that does not fit is reached through the open folder instead: with descriptor 5 the
  // address becomes "/proc/self/fd/5/" and the file name, however deep the folder lies.
  if (use.size() > max_direct_path_length()) {
    if (folder < 0) return Error("the socket's folder is not open");
    use = fmt::format("/proc/self/fd/{}/{}", folder, file.filename().native());
    if (use.size() > max_direct_path_length()) {
      // What the prefix leaves for the name: with the 16 bytes of "/proc/self/fd/5/" and a limit
      // of 107, that is 91 bytes.
      return Error(fmt::format("the socket file's name is longer than {} bytes",
                               max_direct_path_length() - (use.size() - file.filename().native().size())));
    }
  }
  Address a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, use.data(), use.size());
  // For a path the length includes the closing NUL, unlike the abstract name in
  // connect_abstract().
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + use.size() + 1);
  return a;
}

// The folder of a socket file, opened to reach the file through it (and nothing else).
Result<core::UniqueFd> open_folder_of(const fs::path& file) {
  // A bare file name has no parent path; its folder is the current one.
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  core::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return Error(fmt::format("failed to open the socket's folder {}", folder.string()), {errno_text(errno)});
  }
  return fd;
}

// The kernel recorded these when the peer connected or began to listen, so the peer cannot make
// them up in the data it sends.
Result<PeerCredentials> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Error("failed to read the peer's credentials", {errno_text(errno)});
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

// Waits until `fd` is ready for `events` or the deadline passes. Returns false on time-out.
Result<bool> wait_ready(int fd, short events, Clock::time_point deadline) {
  TAMSEL_TRY_ASSIGN(ready, platform::wait_ready(fd, events, nullptr, deadline));
  return ready == Readiness::Ready;
}

// Adds the flag to those already set; writing O_NONBLOCK alone would clear the others.
void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// One byte of the field is kept for the closing NUL: 107 of the 108 bytes on Linux.
std::size_t max_direct_path_length() {
  return sizeof(sockaddr_un::sun_path) - 1;
}

// ---- Stream

void Stream::close() {
  fd_.reset();
}

void Stream::shutdown_write() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_WR);
}

Result<PeerCredentials> Stream::peer() const {
  return peer_of(fd_.get());
}

// Returns the line with its newline; a result without one means that the other end closed first,
// and an empty result that it sent nothing. Bytes that came in the same chunk after the newline
// are not kept for a later call. The deadline covers the whole line, so a peer that sends single
// bytes slowly does not extend it.
Result<std::string> Stream::read_line(std::size_t max_bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n > 0) {
      const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
      std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - buf) + 1 : static_cast<std::size_t>(n);
      // Checked before appending, so `line` never grows past the limit. The newline counts: with a
      // limit of 10, nine characters and the newline pass.
      if (line.size() + take > max_bytes) {
        return Error(fmt::format("the line is longer than {} bytes", max_bytes));
      }
      line.append(buf, take);
      if (nl != nullptr) return line;
      continue;
    }
    if (n == 0) return line;  // the other end closed: the line ends here
    if (errno == EINTR) continue;
    // A connection the other end has reset counts as the end of the stream.
    if (errno == ECONNRESET || errno == EPIPE) return line;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(errno_text(errno));
    auto ready = wait_ready(fd_.get(), POLLIN, deadline);
    if (!ready) return std::move(ready).error();
    if (!*ready) {
      return Error(fmt::format("no complete line arrived within {} ms", timeout.count()));
    }
  }
}

Status Stream::write_all(std::string_view data, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // could end the process. The kernel may take only part of the data, and the loop sends the
    // rest.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(errno_text(errno));
    auto ready = wait_ready(fd_.get(), POLLOUT, deadline);
    if (!ready) return std::move(ready).error();
    if (!*ready) return Error(fmt::format("the other end took nothing for {} ms", timeout.count()));
  }
  return {};
}

// ---- Listener

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // Closes what this listener held first, while its own folder, name and inode are still there
    // to find its file by.
    close();
    fd_ = std::move(other.fd_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    instance_lock_ = std::move(other.instance_lock_);
  }
  return *this;
}

Listener::~Listener() {
  close();
}

void Listener::close() {
  // Without a bound socket there is no file of this listener's. bind_file() relies on this: when
  // bind() fails on a name in use, the listener ends without touching the other's file.
  if (fd_.valid()) {
    fd_.reset();
    // Only the file this listener made: another may have taken the name since.
    struct stat st {};
    if (folder_.valid() && ::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlinkat(folder_.get(), name_.c_str(), 0);
    }
  }
  folder_.reset();
  // Released last, so whoever takes the lock next finds the socket file already removed.
  instance_lock_.release();
}

// `err` receives the error number of a failed bind() or listen() and stays 0 for other failures,
// so bind_exclusive() can tell a name in use from the rest.
Result<Listener> Listener::bind_file(const fs::path& socket_file, int& err) {
  err = 0;
  Listener listener;
  TAMSEL_TRY_ASSIGN(folder, open_folder_of(socket_file));
  TAMSEL_TRY_ASSIGN(address, address_of(socket_file, folder.get()));
  listener.folder_ = std::move(folder);
  listener.name_ = socket_file.filename().native();
  core::UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!owned.valid()) return Error(errno_text(errno));
  if (::bind(owned.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) != 0) {
    err = errno;
    return Error(errno_text(err));
  }
  // Handed over only after bind() has succeeded: from here on the listener's end removes the file.
  listener.fd_ = std::move(owned);
  struct stat st {};
  // Looked up through the folder's descriptor, so a folder renamed or replaced meanwhile does not
  // lead to another file.
  if (::fstatat(listener.folder_.get(), listener.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    listener.dev_ = st.st_dev;
    listener.ino_ = st.st_ino;
  }
  if (::listen(listener.fd_.get(), SOMAXCONN) != 0) {
    err = errno;
    return Error(errno_text(err));  // the listener's end removes the file just made
  }
  return listener;
}

Result<Listener> Listener::bind(const fs::path& socket_file) {
  int err = 0;
  return bind_file(socket_file, err);
}

namespace {

// Who, if anyone, answers on the socket file `file` now.
struct Probe {
  enum Kind { Answers, Nobody, Gone } kind = Nobody;
  PeerCredentials peer;
};

// Tries a real connection, since a socket file stays behind when its server is killed and its
// presence proves nothing. Non-blocking, so that a server with a full queue gives EAGAIN at once
// instead of holding up the caller; its credentials are then unknown and stay empty.
Result<Probe> probe(const fs::path& file, int folder) {
  TAMSEL_TRY_ASSIGN(address, address_of(file, folder));
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Error(errno_text(errno));
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) return Probe{Probe::Nobody, {}};
    if (errno == ENOENT) return Probe{Probe::Gone, {}};
    if (errno == EAGAIN) return Probe{Probe::Answers, {}};  // a listener whose queue is full
    return Error(errno_text(errno));
  }
  TAMSEL_TRY_ASSIGN(peer, peer_of(fd.get()));
  return Probe{Probe::Answers, peer};
}

}  // namespace

// Binds at most three times. After a server was killed, the first bind() finds the name in use,
// the probe is refused, the old file is removed and the second bind() takes the name.
// `instance_lock` is moved into the listener only on success; after a failure the caller still
// holds it.
Result<Listener> Listener::bind_exclusive(const fs::path& socket_file, core::FileLock& instance_lock) {
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    auto bound = bind_file(socket_file, err);
    if (bound.ok()) {
      bound->instance_lock_ = std::move(instance_lock);
      return bound;
    }
    // Other errors would not go away by trying again, and the third failure is final, so two
    // processes competing for the name cannot keep this loop going.
    if (err != EADDRINUSE || attempt == 2) return bound;
    TAMSEL_TRY_ASSIGN(folder, open_folder_of(socket_file));
    TAMSEL_TRY_ASSIGN(found, probe(socket_file, folder.get()));
    if (found.kind == Probe::Answers) {
      return Error(errno_text(EADDRINUSE),
                   {found.peer.pid != 0 ? fmt::format("a process answers on it (pid {}, uid {})",
                                                      found.peer.pid, found.peer.uid)
                                        : std::string("a process answers on it")});
    }
    // The file vanished between bind() and the probe, so the name may be free now.
    if (found.kind == Probe::Gone) continue;
    // Nobody answers: the file of a server that was killed, when it is a socket of this user.
    const std::string name = socket_file.filename().native();
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return Error(errno_text(EADDRINUSE), {errno_text(errno)});
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      return Error(errno_text(EADDRINUSE),
                   {S_ISSOCK(st.st_mode)
                        ? fmt::format("the socket file there belongs to another user (uid {})", st.st_uid)
                        : std::string("the file there is not a socket")});
    }
    // ENOENT is no failure here: the file is gone, which is all the next bind() needs.
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return Error(
          errno_text(EADDRINUSE),
          {fmt::format("failed to remove the socket file nobody answers on: {}", errno_text(errno))});
    }
  }
}

// A time-out, a wake-up, a client that has left and a client of another user are all ordinary
// results, told apart by `kind`; only failing system calls give an error. `peer` is filled for a
// refused client too, so the caller can report who it was.
Result<Accepted> Listener::accept(std::optional<std::chrono::milliseconds> wait, const WakeEvent* wake) {
  TAMSEL_TRY_ASSIGN(ready, wait_readable(fd_.get(), wake, wait));
  Accepted out;
  if (ready == Readiness::Woken) out.kind = AcceptKind::Woken;
  if (ready != Readiness::Ready) return out;
  // The new socket does not take over the listener's flags on Linux, and Stream's time limits work
  // only on a non-blocking one.
  core::UniqueFd accepted(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!accepted.valid()) {
    // A client that connected and left again, or one taken meanwhile: nothing to accept.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) return out;
    return Error(errno_text(errno));
  }
  TAMSEL_TRY_ASSIGN(cred, peer_of(accepted.get()));
  out.peer = cred;
  if (cred.uid != ::geteuid()) {
    out.kind = AcceptKind::Refused;  // closed as `accepted` ends, without a pause
    return out;
  }
  out.kind = AcceptKind::Client;
  out.stream = Stream(std::move(accepted));
  return out;
}

// ---- client

namespace {

Result<Stream> connect_to(const Address& address, std::chrono::milliseconds timeout) {
  core::UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!owned.valid()) return Error(errno_text(errno));
  const int fd = owned.get();
  Stream stream(std::move(owned));
  // A blocking connect waits while the listener's queue is full; the send time-out bounds that wait.
  timeval tv{};
  // Splits the limit into seconds and microseconds: 1500 ms become 1 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  // A zero SO_SNDTIMEO means no limit at all, so a limit of 0 ms becomes 1 ms.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0) break;
    if (errno == EINTR) continue;
    return Error(errno_text(errno));
  }
  TAMSEL_TRY_ASSIGN(cred, peer_of(fd));
  if (cred.uid != ::geteuid()) {
    return Error(fmt::format("the socket is held by another user (uid {}, pid {})", cred.uid, cred.pid));
  }
  // Only now, as the connect above had to block; the Stream's reads and writes need EAGAIN to
  // reach their own deadlines.
  set_nonblocking(fd);
  return stream;
}

}  // namespace

Result<Stream> connect(const fs::path& socket_file, std::chrono::milliseconds timeout) {
  core::UniqueFd folder;
  // The folder is opened only when address_of() will need it, and `folder` stays open until
  // connect_to() has returned, because the address then leads through it.
  if (socket_file.native().size() > max_direct_path_length()) {
    TAMSEL_TRY_ASSIGN(opened, open_folder_of(socket_file));
    folder = std::move(opened);
  }
  TAMSEL_TRY_ASSIGN(address, address_of(socket_file, folder.get()));
  return connect_to(address, timeout);
}

Result<Stream> connect_abstract(std::string_view name) {
  if (name.empty() || name.size() > max_direct_path_length())
    return Error("the socket name is empty or too long");
  Address address;
  address.addr.sun_family = AF_UNIX;
  // A leading NUL marks an abstract name, which has no file.
  address.addr.sun_path[0] = '\0';
  std::memcpy(address.addr.sun_path + 1, name.data(), name.size());
  // Every counted byte belongs to the name, so no closing NUL is added: "abc" gives 1 + 3 bytes
  // after the family field, and a fourth would make it a different name.
  address.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // Anyone may hold an abstract name: a connect that would wait (the holder keeps its queue full)
  // is given up, and the holder's user is checked before a byte is sent.
  core::UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!owned.valid()) return Error(errno_text(errno));
  for (;;) {
    if (::connect(owned.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0) break;
    if (errno == EINTR) continue;
    return Error(errno_text(errno));
  }
  TAMSEL_TRY_ASSIGN(cred, peer_of(owned.get()));
  if (cred.uid != ::geteuid()) {
    return Error(fmt::format("the socket is held by another user (uid {}, pid {})", cred.uid, cred.pid));
  }
  return Stream(std::move(owned));
}

}  // namespace tamsel::platform::local_socket
