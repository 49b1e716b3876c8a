// The command line of tamsel-daemon: no subcommand runs the watcher; `status`, `install` and
// `uninstall` ask, register and unregister it.
//
// Exit statuses: 0 success (and help), 1 a failed mode, 2 a rejected command line.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tamsel/core/result.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::daemon {

enum class CliCommand { Status, Install, Uninstall };

// The parsed command line: no command runs the watcher.
struct Cli {
  std::optional<CliCommand> command;
};

// The command definition. Parsing it fills `cli`; the `help` subcommand's topics go to `help_topics`.
std::unique_ptr<CLI::App> build_cli(Cli& cli, std::vector<std::string>& help_topics);

// Parses the command line. Returns the parsed command, or the exit status when the program ends
// here: 0 after printing help on standard output, 2 after printing the rejection and a usage line
// on standard error.
std::variant<Cli, int> parse_command_line(int argc, const char* const* argv);

// The program: parses, runs the chosen mode, prints a failure, and returns the exit status.
int cli_main(int argc, const char* const* argv);

// A failed mode's error as the program prints it at the end: "Error: " and the message, then, when
// there are causes, a blank line, "Caused by:" and one line per cause (indented by four blanks for a
// single cause, numbered from 0 in a five-character field for several).
std::string format_error(const Error& error);

// The report of the `status` command for the sessions a watcher named.
std::string status_report(const std::vector<ops::ProjectStatus>& projects);

// The modes.
Status run_mode();
Status status_mode();

}  // namespace tamsel::daemon
