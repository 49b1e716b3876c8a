// Starting other programs: always directly with an argument vector, never through a shell, so that
// no path or argument can change what is run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/result.hpp"

namespace tamsel::platform::process {

// How a waited-for program ended and what it wrote.
struct Output {
  // The exit status when the program exited, nothing when a signal ended it.
  std::optional<int> exit_code;
  // The signal that ended the program, when one did.
  std::optional<int> signal;
  std::string out;
  std::string err;

  [[nodiscard]] bool succeeded() const { return exit_code.has_value() && *exit_code == 0; }
};

// Finds `name` in the folders listed in PATH. Only absolute folders are searched, so the current
// folder never is. A name holding a slash is taken as a path and returned when it exists.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Runs `program` (a path, or a name looked up with find_program) with `args`, standard input from
// /dev/null, and reads its standard output and standard error to the end; waits without a time
// limit. Fails with "program not found" when the program is not found, or with the system's error
// when it cannot be started or awaited.
Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args);

// Where a detached program's standard output and standard error go.
enum class DetachedOutput {
  Inherit,  // this process's own
  Discard,  // /dev/null
  LogFile,  // a file, truncated at the start
};

struct DetachedOptions {
  DetachedOutput output = DetachedOutput::Inherit;
  std::filesystem::path log_file;  // for DetachedOutput::LogFile
};

// Starts `program` with `args` in a new session, not waited for and not a child of this process
// (nothing is left to reap). Succeeds once the program has been executed; fails with the system's
// error (or "program not found") when it could not be. Returns the new process's id.
Result<pid_t> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const DetachedOptions& options = {});

// Asks process `pid` to end (SIGTERM) and waits at most `wait` for it to end. Returns whether it
// ended in that time. Works for any process of this user, not only children, and never signals a
// process that merely reuses the id of one that already ended.
Result<bool> terminate(pid_t pid, std::chrono::milliseconds wait);

// The path of the running program, from /proc/self/exe.
Result<std::filesystem::path> current_executable();

// The program file a process was started from, and whether that file has since been removed or
// replaced (installed again) while the process runs on.
struct RunningProgram {
  std::filesystem::path path;
  bool replaced = false;
};
// Of process `pid` (one of this user's), from /proc/<pid>/exe.
Result<RunningProgram> running_program(pid_t pid);

// The processes of this user that hold `file` open (through /proc/<pid>/fd), this one excepted.
std::vector<pid_t> processes_holding(const std::filesystem::path& file);

// Hands `path` to the desktop's default application for it (xdg-open) and waits for the hand-off:
// the opener's exit, or `hand_off_limit` when the opener keeps the viewer in its foreground (the
// viewer then counts as started). Fails with the opener's error text when it reports a failure.
Status open_in_default_app(const std::filesystem::path& path,
                           std::chrono::milliseconds hand_off_limit = std::chrono::seconds(5));

// `text` with white space removed at both ends, invalid UTF-8 replaced by U+FFFD.
std::string trimmed_text(std::string_view text);

}  // namespace tamsel::platform::process
