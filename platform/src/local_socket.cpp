#include "tamsel/platform/local_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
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

// Fills an abstract-namespace address for `name`; returns the address length to pass to the kernel.
Result<socklen_t> make_address(std::string_view name, sockaddr_un& addr) {
  if (name.empty()) return Error("socket name is empty");
  if (name.size() > max_name_length()) {
    return Error(fmt::format("socket name is longer than {} bytes", max_name_length()));
  }
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  addr.sun_path[0] = '\0';
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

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

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::size_t max_name_length() {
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

Result<std::string> Stream::read_line(std::size_t max_bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n > 0) {
      const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
      std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - buf) + 1 : static_cast<std::size_t>(n);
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

void Listener::close() {
  fd_.reset();
}

Result<Listener> Listener::bind(std::string_view name) {
  sockaddr_un addr{};
  TAMSEL_TRY_ASSIGN(len, make_address(name, addr));
  core::UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!owned.valid()) return Error(errno_text(errno));
  const int fd = owned.get();
  Listener listener(std::move(owned));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return Error(errno_text(errno));
  if (::listen(fd, SOMAXCONN) != 0) return Error(errno_text(errno));
  return listener;
}

Result<Accepted> Listener::accept(std::optional<std::chrono::milliseconds> wait, const WakeEvent* wake) {
  TAMSEL_TRY_ASSIGN(ready, wait_readable(fd_.get(), wake, wait));
  Accepted out;
  if (ready == Readiness::Woken) out.kind = AcceptKind::Woken;
  if (ready != Readiness::Ready) return out;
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

Result<Stream> connect(std::string_view name, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  TAMSEL_TRY_ASSIGN(len, make_address(name, addr));
  core::UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!owned.valid()) return Error(errno_text(errno));
  const int fd = owned.get();
  Stream stream(std::move(owned));
  // A blocking connect waits while the listener's queue is full; the send time-out bounds that wait.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) break;
    if (errno == EINTR) continue;
    return Error(errno_text(errno));
  }
  TAMSEL_TRY_ASSIGN(cred, peer_of(fd));
  if (cred.uid != ::geteuid()) {
    return Error(fmt::format("the socket is held by another user (uid {}, pid {})", cred.uid, cred.pid));
  }
  set_nonblocking(fd);
  return stream;
}

}  // namespace tamsel::platform::local_socket
