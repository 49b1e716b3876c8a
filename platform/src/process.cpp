/*
 * Starts programs, in the foreground with their output collected or detached from this process,
 * and finds, inspects and ends running ones. Programs are looked up by find_program() before
 * anything is started, so a missing one is reported without a child process. run() and
 * open_in_default_app() share spawn(), while start_detached() forks twice itself to learn the pid
 * and any exec error. The functions that look at other processes go through /proc or a process
 * descriptor and compare files by device and inode, not by name.
 */
#include "tamsel/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/utf8.hpp"

extern char** environ;

namespace tamsel::platform::process {
namespace {

using core::errno_text;

using core::UniqueFd;

Result<std::filesystem::path> resolve(const std::filesystem::path& program) {
  auto found = find_program(program.native());
  if (!found) return Error("program not found");
  return *found;
}

// The pointers lead into `storage`, which has to stay alive and unchanged until the program is
// started. They are taken only after the last string is in, since a growing vector moves its
// strings.
std::vector<char*> make_argv(const std::filesystem::path& program, const std::vector<std::string>& args,
                             std::vector<std::string>& storage) {
  storage.clear();
  storage.reserve(args.size() + 1);
  storage.push_back(program.native());
  for (const auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

Status make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  // Close-on-exec keeps the ends out of programs started elsewhere in this process at the same
  // time; a write end held there would keep drain() from seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(errno_text(errno));
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

// Reads both pipes until each reports the end, so that neither fills up and stalls the child.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  char buf[65536];
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    // poll() skips a negative descriptor, which is how a finished pipe drops out while the other
    // is still read.
    pollfd p[2] = {{out_open ? out_fd.get() : -1, POLLIN, 0}, {err_open ? err_fd.get() : -1, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone, and it
      // is the read returning 0 that marks it as finished.
      if (p[i].revents == 0) continue;
      int fd = i == 0 ? out_fd.get() : err_fd.get();
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its relatives. It also reaps
// the child, so it can succeed only once for a pid.
Result<int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return Error(errno_text(errno));
  }
}

// Starts `exe` with standard input from /dev/null and its output on the given descriptors.
Result<pid_t> spawn(const std::filesystem::path& exe, const std::vector<std::string>& args, int out_fd,
                    int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in this order: the copies on 1 and 2 are made before everything from 3 up is
  // closed, `out_fd` and `err_fd` included.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, as does the signal mask. Without this reset a
  // program started from a process that ignores SIGPIPE or blocks SIGTERM would do the same.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> storage;
  auto argv = make_argv(exe, args, storage);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn() returns the error number itself and need not set errno.
  if (rc != 0) return Error(errno_text(rc));
  return pid;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  // A name with a slash is a path and is not searched for. Only its existence is checked here;
  // whether it can be run shows when it is started.
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (std::filesystem::exists(p, ec)) return p;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // Empty and relative entries, which would mean the current folder or one below it, are
    // skipped: "/a::bin:/usr/bin" searches /a and /usr/bin.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / std::filesystem::path(name);
      // Execute permission on a folder means that it may be entered, so a folder of the same name
      // would pass the first test alone.
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec)) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Blocks until the program has ended and its output is closed, which takes longer when a process
// it started keeps the output open. A non-zero exit code or a signal is reported in Output and is
// not an error of the call.
Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args) {
  TAMSEL_TRY_ASSIGN(exe, resolve(program));
  UniqueFd out_r, out_w, err_r, err_w;
  TAMSEL_TRY(make_pipe(out_r, out_w));
  TAMSEL_TRY(make_pipe(err_r, err_w));
  TAMSEL_TRY_ASSIGN(pid, spawn(exe, args, out_w.get(), err_w.get()));

  // The parent's copies of the write ends have to go first: while they are open, the pipes never
  // report the end and drain() waits forever.
  out_w.reset();
  err_w.reset();
  Output output;
  // Before waiting for the exit, since a child blocked on a full pipe would never get there.
  drain(out_r, err_r, output.out, output.err);
  TAMSEL_TRY_ASSIGN(status, wait_for(pid));
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.signal = WTERMSIG(status);
  }
  return output;
}

// Returns the pid of a program that is not this process's child: the first child starts a session,
// forks again and exits, so the program is adopted elsewhere and leaves no zombie here. It is also
// no session leader, so it does not gain a controlling terminal by opening one.
Result<pid_t> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const DetachedOptions& options) {
  TAMSEL_TRY_ASSIGN(exe, resolve(program));
  std::vector<std::string> storage;
  auto argv = make_argv(exe, args, storage);

  // Everything the children need is prepared here: after fork only async-signal-safe calls follow.
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return Error(errno_text(errno));
  // Stays empty for Inherit, and the program then keeps this process's output.
  UniqueFd out;
  if (options.output == DetachedOutput::Discard) {
    out.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  } else if (options.output == DetachedOutput::LogFile) {
    out.reset(::open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
  if (options.output != DetachedOutput::Inherit && out.get() < 0) return Error(errno_text(errno));

  // The grandchild reports a failed exec (errno) or its pid through this pipe; a successful exec
  // closes it.
  UniqueFd report_r, report_w;
  TAMSEL_TRY(make_pipe(report_r, report_w));

  pid_t child = ::fork();
  if (child < 0) return Error(errno_text(errno));
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    // _exit() and not exit(): the copied process must not run the parent's exit handlers or flush
    // its buffered output a second time.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    ::dup2(null_in.get(), 0);
    if (out.get() >= 0) {
      ::dup2(out.get(), 1);
      ::dup2(out.get(), 2);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Sent before exec, as afterwards the program's own code runs. The length tells the cases
    // apart: with 4-byte pid_t and int, 4 bytes mean started, 8 that exec failed, and none that
    // the second fork failed.
    pid_t self = ::getpid();
    ssize_t ignored = ::write(report_w.get(), &self, sizeof self);
    (void)ignored;
    ::execve(exe.c_str(), argv.data(), environ);
    int err = errno;
    ignored = ::write(report_w.get(), &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // Needed for the read loop below to end: it waits until the last write end is closed.
  report_w.reset();
  // Reaps the first child, which exits right after its fork, so this does not wait for the
  // program.
  auto waited = wait_for(child);
  pid_t started = 0;
  int exec_errno = 0;
  bool have_pid = false;
  bool have_errno = false;
  {
    char buf[sizeof(pid_t) + sizeof(int)];
    std::size_t got = 0;
    while (got < sizeof buf) {
      ssize_t r = ::read(report_r.get(), buf + got, sizeof buf - got);
      if (r > 0) {
        got += static_cast<std::size_t>(r);
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    if (got >= sizeof(pid_t)) {
      std::memcpy(&started, buf, sizeof(pid_t));
      have_pid = true;
    }
    if (got == sizeof buf) {
      std::memcpy(&exec_errno, buf + sizeof(pid_t), sizeof(int));
      have_errno = true;
    }
  }
  if (!waited) return std::move(waited).error();
  if (have_errno) return Error(errno_text(exec_errno));
  if (!have_pid) return Error("the program could not be started");
  return started;
}

// Asks with SIGTERM and waits; true means that the process has ended, false that it still ran when
// the time was up. Nothing stronger follows. The process need not be a child of this one.
Result<bool> terminate(pid_t pid, std::chrono::milliseconds wait) {
  // The descriptor stays tied to this one process, so neither the signal nor the wait can hit a
  // later process that got the same number.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (errno == ESRCH) return true;  // already gone
    return Error(errno_text(errno));
  }
  UniqueFd holder(pidfd);
  if (::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
    return Error(errno_text(errno));
  }
  // The process descriptor becomes readable once the process has ended.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    // Clamped at 0, since a negative time-out would make poll() wait forever: when a signal
    // interrupts the wait and the deadline is 3 ms past, this still checks once and returns.
    int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return Error(errno_text(errno));
  }
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message());
  return p;
}

Result<RunningProgram> running_program(pid_t pid) {
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  std::error_code ec;
  auto named = std::filesystem::read_symlink(link, ec);
  if (ec) return Error(ec.message());
  // The link names the path the program was started from, "<path> (deleted)" once that file is
  // gone; the device and inode tell whether the file at the path now is the one that runs.
  struct stat running {};
  // Follows the link to the running file itself, which works even when that file has no name any
  // more.
  if (::stat(link.c_str(), &running) != 0) return Error(errno_text(errno));
  std::string path = named.native();
  struct stat there {};
  // The name is tried as it stands first, as a file may really be called that. After an update,
  // "/opt/a (deleted)" is not found, the suffix is cut, and /opt/a turns out to have another
  // inode: the result is /opt/a and true.
  if (::stat(path.c_str(), &there) != 0) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    if (::stat(path.c_str(), &there) != 0) return RunningProgram{path, true};
  }
  return RunningProgram{path, running.st_dev != there.st_dev || running.st_ino != there.st_ino};
}

// Finds the processes, other than this one, that have `file` open under any name, a hard link
// included. A process is listed once however many descriptors it has on the file, and a file that
// cannot be looked up gives an empty list.
std::vector<pid_t> processes_holding(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  struct stat wanted {};
  if (::stat(file.c_str(), &wanted) != 0) return pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the folders named by a number are processes; this also keeps std::stol from throwing on
    // names such as "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    // Another user's process, or one that has just ended, cannot be read: it is not counted.
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fd_ec)) {
      struct stat open {};
      if (::stat(fd.path().c_str(), &open) == 0 && open.st_dev == wanted.st_dev &&
          open.st_ino == wanted.st_ino) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

Status open_in_default_app(const std::filesystem::path& path, std::chrono::milliseconds hand_off_limit) {
  std::error_code ec;
  // An absolute path can never be taken for an option of the opener.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return Error(ec.message());
  TAMSEL_TRY_ASSIGN(exe, resolve("xdg-open"));

  // The viewer may inherit the opener's output, so it goes to /dev/null and a memory file rather
  // than to pipes that would stay open while the viewer runs.
  UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_out.get() < 0) return Error(errno_text(errno));
  UniqueFd err(::memfd_create("xdg-open-stderr", MFD_CLOEXEC));
  if (err.get() < 0) return Error(errno_text(errno));
  TAMSEL_TRY_ASSIGN(pid, spawn(exe, {absolute.native()}, null_out.get(), err.get()));

  // The hand-off is done when the opener exits. Some desktops' openers keep the viewer in the
  // foreground; once the limit passes the viewer is taken as started and reaped in the background.
  const auto deadline = std::chrono::steady_clock::now() + hand_off_limit;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    // A result of 0 means that the opener is still running; it falls through to the deadline check
    // and the short sleep.
    if (r < 0 && errno != EINTR) return Error(errno_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      // Takes the pid by value, as it outlives this call. Without it the opener would stay a
      // zombie after its exit.
      std::thread([pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};

  std::string text;
  char buf[4096];
  ssize_t n = 0;
  // The opener wrote through a copy of this descriptor, which shares its file position, so a plain
  // read() would start at the end. pread() with the length read so far starts at 0 and leaves the
  // position alone.
  while ((n = ::pread(err.get(), buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  // The opener's own words are the better reason; the exit code or signal is named only when it
  // wrote nothing.
  std::string trimmed = trimmed_text(text);
  if (!trimmed.empty()) return Error(trimmed);
  if (WIFEXITED(status))
    return Error("xdg-open failed (exit code " + std::to_string(WEXITSTATUS(status)) + ")");
  return Error("xdg-open ended by signal " + std::to_string(WTERMSIG(status)));
}

std::string trimmed_text(std::string_view text) {
  // First make the text valid UTF-8, one replacement character for each bad byte, then cut white
  // space at both ends.
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 marks a byte that starts no valid sequence. Either branch moves on by at least
    // one byte, so the loop ends on any input.
    const std::size_t len = core::utf8::valid_sequence_length(text, i);
    if (len > 0) {
      clean.append(text.substr(i, len));
      i += len;
    } else {
      clean.append("\xEF\xBF\xBD");
      i += 1;
    }
  }
  return std::string(core::utf8::trim_white_space(clean));
}

}  // namespace tamsel::platform::process
