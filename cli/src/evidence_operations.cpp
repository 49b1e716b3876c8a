#include "tamsel/cli/evidence_operations.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "tamsel/cli/evidence_pack.hpp"

extern char** environ;

namespace tamsel::ops::operations {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// How long xdg-open may take to hand a file over before it is left to run on its own.
constexpr auto kHandOffWait = std::chrono::seconds(5);

}  // namespace

Result<fs::path> preview_folder() {
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) base = runtime;
  }
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  const fs::path dir = base / fmt::format("tamsel-preview-{}", ::geteuid());
  const auto fail = [&](int err) {
    return Error(fmt::format("failed to prepare the preview folder {}", dir.string()), {os_error(err)});
  };
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error(fmt::format("failed to prepare the preview folder {}", dir.string()),
                 {"it exists but is not a private folder of this user"});
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(errno);
  return dir;
}

Result<fs::path> preview_path(std::string_view entry_id) {
  if (!evidence_pack::is_uuid(entry_id)) {
    return Error(fmt::format("{:?} is not a checkpoint id", std::string(entry_id)));
  }
  TAMSEL_TRY_ASSIGN(dir, preview_folder());
  return dir / fmt::format("evidence-certificate-preview-{}.pdf", entry_id);
}

Status open_in_default_app(const fs::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string program = "xdg-open";
  const std::string argument = file.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return Error(fmt::format("failed to open {}", file.string()),
                 {"could not start xdg-open: " + os_error(spawned)});
  }

  const auto deadline = std::chrono::steady_clock::now() + kHandOffWait;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      const std::string why = WIFEXITED(status)
                                  ? fmt::format("xdg-open exited with status {}", WEXITSTATUS(status))
                                  : fmt::format("xdg-open ended by signal {}", WTERMSIG(status));
      return Error(fmt::format("failed to open {}", file.string()), {why});
    }
    if (done < 0 && errno != EINTR) return {};  // already reaped elsewhere (SIGCHLD ignored)
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still running: the viewer was started in the foreground. Reap it whenever it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tamsel::ops::operations
