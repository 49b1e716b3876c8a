// Starting a program at every log-on of the current user: a systemd user unit where a user service
// manager runs, otherwise an XDG autostart entry. This module knows the files and the quoting rules;
// what to do with them is the caller's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/platform/process.hpp"

namespace tamsel::platform::user_service {

// The user unit's file name.
inline constexpr std::string_view kUnitName = "tamsel-daemon.service";
// The autostart entry's name (its file name without ".desktop").
inline constexpr std::string_view kAutostartName = "tamsel-daemon";

// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config.
Result<std::filesystem::path> config_home();
// <config home>/systemd/user/tamsel-daemon.service
Result<std::filesystem::path> unit_path();
// <config home>/autostart/tamsel-daemon.desktop
Result<std::filesystem::path> autostart_path();

// Where a quoted word stands in a unit file.
enum class UnitWord {
  Assignment,  // a value such as Environment=: no variable expansion
  Argument,    // an argument of a command line: "$" is doubled, as systemd expands variables there
};

// One word of a unit file: between double quotes, with backslashes, double quotes and control
// characters escaped, every "%" doubled (and every "$" for an argument), so that systemd reads the
// exact text back. Fails for text that is not valid UTF-8 or holds a NUL.
Result<std::string> quote_unit_word(std::string_view text, UnitWord where);

// The value of ExecStart= that runs `executable` without arguments. systemd takes the program's own
// path without variable expansion and refuses one holding quotes, backslashes or control
// characters; such a path is handed to /usr/bin/env as an argument instead.
Result<std::string> unit_exec_start(const std::filesystem::path& executable);

// One argument of a desktop entry's Exec key: quoted per the desktop entry rules (backslash before
// `"`, `` ` ``, `$` and `\`, "%" doubled), then escaped as a string value (backslashes doubled,
// line ends as \n, \r, \t). Fails for text that is not valid UTF-8 or holds other control characters.
Result<std::string> quote_exec_argument(std::string_view text);

// What the started program gets besides its own path.
struct LaunchSpec {
  std::filesystem::path executable;
  // Environment variables to set for it, as name and value.
  std::vector<std::pair<std::string, std::string>> environment;
};

// The text of the user unit that runs `spec` at log-on and after a crash.
Result<std::string> unit_text(const LaunchSpec& spec, std::string_view description);
// The text of the autostart entry that runs `spec` at log-on.
Result<std::string> autostart_text(const LaunchSpec& spec, std::string_view name, std::string_view comment);

// Whether the watcher is registered for this user (a unit file or an autostart entry exists) and,
// if so, whether each registration there starts `executable` itself, read as unit_text and
// autostart_text write it: nothing when there is none.
std::optional<bool> registration_starts(const std::filesystem::path& executable);

// Writes `text` to `path` through a temporary file in the same folder, creating the folders.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text);

// Whether a systemd user service manager answers for this user (`systemctl --user show-environment`).
bool user_manager_available();

// Runs `systemctl --user <args...>`.
Result<process::Output> systemctl_user(const std::vector<std::string>& args);

}  // namespace tamsel::platform::user_service
