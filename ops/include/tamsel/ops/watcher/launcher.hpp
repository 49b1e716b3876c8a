// Finding the system's sibling programs beside the running one, and running the watcher program's
// `install` and `uninstall`.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tamsel/core/result.hpp"

namespace tamsel::ops::launcher {

// The program `name` (e.g. "tamsel-tray") in the folder of the running program, when something of
// that name exists there; nothing otherwise.
std::optional<std::filesystem::path> sibling_executable(std::string_view name);

// Runs the sibling tamsel-daemon with `argument` ("install" or "uninstall") and waits for it. A
// per-user service needs no administrator rights, so the program is run directly, without any
// elevation. The error is one plain text for the user.
Status run_daemon_elevated(std::string_view argument);

// What run_daemon_elevated does once it has found the program: runs `daemon` with `argument`, waits,
// and turns its exit status into success or "{argument} failed (exit code {status})." and the like.
Status run_daemon_program(const std::filesystem::path& daemon, std::string_view argument);

}  // namespace tamsel::ops::launcher
