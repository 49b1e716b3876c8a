// A real second process for tests: fork() runs a function in a child that exits with its result.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "tamsel/core/fsutil.hpp"

namespace tamsel::testing {

// Monotonic nanoseconds; comparable between processes of one machine.
inline std::int64_t monotonic_ns() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One byte pipe for signalling between parent and child.
class Pipe {
 public:
  Pipe() {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) std::perror("pipe");
    read_.reset(fds[0]);
    write_.reset(fds[1]);
  }

  template <typename T>
  bool send(const T& v) {
    return ::write(write_.get(), &v, sizeof v) == static_cast<ssize_t>(sizeof v);
  }
  template <typename T>
  bool receive(T& v) {
    std::size_t got = 0;
    auto* p = reinterpret_cast<char*>(&v);
    while (got < sizeof v) {
      const ssize_t n = ::read(read_.get(), p + got, sizeof v - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  tamsel::core::UniqueFd read_;
  tamsel::core::UniqueFd write_;
};

// A forked child running `body`; its return value becomes the exit status. Killed and reaped at the
// end of the object's life if still running.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int rc = 111;
      try {
        rc = body();
      } catch (...) {
        rc = 112;
      }
      std::fflush(nullptr);
      ::_exit(rc);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool started() const { return pid_ > 0; }
  void kill(int sig = SIGKILL) { ::kill(pid_, sig); }
  // Waits for the child; returns its exit status, or 128 + signal when a signal ended it.
  int wait() {
    if (reaped_) return status_;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace tamsel::testing
