#include "tamsel/ops/watcher/launcher.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "tamsel/platform/process.hpp"

namespace tamsel::ops::launcher {

namespace process = platform::process;

std::optional<std::filesystem::path> sibling_executable(std::string_view name) {
  auto self = process::current_executable();
  if (!self) return std::nullopt;
  auto folder = self->parent_path();
  if (folder.empty()) return std::nullopt;
  auto candidate = folder / std::filesystem::path(name);
  std::error_code ec;
  // Anything of that name counts, a folder too: starting it then reports why it cannot run.
  if (std::filesystem::exists(candidate, ec)) return candidate;
  return std::nullopt;
}

Status run_daemon_elevated(std::string_view argument) {
  auto daemon = sibling_executable("tamsel-daemon");
  if (!daemon) return Error("Couldn't find tamsel-daemon next to this app.");
  return run_daemon_program(*daemon, argument);
}

Status run_daemon_program(const std::filesystem::path& daemon, std::string_view argument) {
  auto out = process::run(daemon, {std::string(argument)});
  if (!out) return Error(out.error().message);
  // What the watcher wrote about a failure stays visible on this program's standard error.
  if (!out->succeeded() && !out->err.empty()) std::fwrite(out->err.data(), 1, out->err.size(), stderr);
  if (!out->exit_code) return Error(fmt::format("{} finished but its result couldn't be read.", argument));
  if (*out->exit_code != 0) return Error(fmt::format("{} failed (exit code {}).", argument, *out->exit_code));
  return {};
}

}  // namespace tamsel::ops::launcher
