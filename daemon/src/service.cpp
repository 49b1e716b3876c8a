#include "tamsel/daemon/service.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/platform/user_service.hpp"

namespace tamsel::daemon::service {
namespace {

namespace process = platform::process;
namespace user_service = platform::user_service;
namespace daemon_client = ops::daemon_client;

constexpr std::string_view kDescription = "Quaverlyn background watcher (tamsel-daemon)";
constexpr std::string_view kAutostartLabel = "Quaverlyn watcher";
constexpr std::string_view kAutostartComment =
    "Background watcher: checkpoints every registered project whose policy enables it";
constexpr std::chrono::milliseconds kStopWait{10'000};
constexpr std::chrono::milliseconds kStartWait{10'000};

Result<user_service::LaunchSpec> launch_spec() {
  auto exe = process::current_executable();
  if (!exe) return std::move(exe).error().context("failed to resolve this binary's own path");
  user_service::LaunchSpec spec{*exe, {}};
  // The installed watcher serves the store this command was run for.
  if (const char* home = std::getenv("TAMSEL_HOME")) spec.environment.emplace_back("TAMSEL_HOME", home);
  return spec;
}

// One `systemctl --user` run whose failure fails the operation with the tool's own words.
Status systemctl_step(const std::vector<std::string>& args, std::string_view what) {
  auto out = user_service::systemctl_user(args);
  if (!out) return std::move(out).error().context("failed to run systemctl");
  if (!out->succeeded()) {
    return Error(fmt::format("systemctl --user {} failed: {}", what, process::trimmed_text(out->err)));
  }
  return {};
}

void remove_quietly(const Result<std::filesystem::path>& path) {
  if (!path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

// Removes a systemd user unit left from an install where a service manager ran, with the link that
// enabled it, when no service manager runs now: nothing reads it here, it would keep the
// registration check from ever finding the registration in line, and a manager that runs at a
// later log-on would start a second watcher from it.
void remove_leftover_unit() {
  auto unit = user_service::unit_path();
  if (!unit) return;
  std::error_code ec;
  const auto wants = unit->parent_path() / "default.target.wants" / std::string(user_service::kUnitName);
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(wants, ec)))
    std::filesystem::remove(wants, ec);
  std::filesystem::remove(*unit, ec);
}

// Waits until a watcher answers on the control socket.
Status wait_until_answering(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto version = daemon_client::request_version();
    if (version) return {};
    if (std::chrono::steady_clock::now() >= deadline) return std::move(version).error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Status install_systemd(const user_service::LaunchSpec& spec) {
  TAMSEL_TRY_ASSIGN(unit, user_service::unit_path());
  auto text = user_service::unit_text(spec, kDescription);
  if (!text)
    return std::move(text).error().context(
        fmt::format("failed to write the systemd user unit {}", unit.string()));
  if (auto written = user_service::write_file_atomically(unit, *text); !written) {
    return std::move(written).error().context(
        fmt::format("failed to write the systemd user unit {}", unit.string()));
  }
  TAMSEL_TRY(systemctl_step({"daemon-reload"}, "daemon-reload"));
  TAMSEL_TRY(systemctl_step({"enable", std::string(user_service::kUnitName)}, "enable"));
  // A watcher started some other way would keep the control socket from the unit's instance.
  (void)stop_running_watcher(kStopWait);
  TAMSEL_TRY(systemctl_step({"restart", std::string(user_service::kUnitName)}, "restart"));
  // An autostart entry left from an install without a service manager would start a second one.
  remove_quietly(user_service::autostart_path());
  fmt::print("Installed and started the \"{}\" systemd user service.\n", user_service::kUnitName);
  return {};
}

Status install_autostart(const user_service::LaunchSpec& spec) {
  TAMSEL_TRY_ASSIGN(entry, user_service::autostart_path());
  remove_leftover_unit();
  const auto context = fmt::format("failed to write the autostart entry {}", entry.string());
  auto text = user_service::autostart_text(spec, kAutostartLabel, kAutostartComment);
  if (!text) return std::move(text).error().context(context);
  if (auto written = user_service::write_file_atomically(entry, *text); !written) {
    return std::move(written).error().context(context);
  }
  // Replace a running watcher, as a service manager's restart would.
  (void)stop_running_watcher(kStopWait);
  auto socket = daemon_client::socket_path();
  if (!socket) return std::move(socket).error().context("failed to start the watcher");
  const auto log = socket->parent_path() / "daemon.log";
  auto started = process::start_detached(spec.executable, {}, {process::DetachedOutput::LogFile, log});
  if (!started) return std::move(started).error().context("failed to start the watcher");
  if (auto answering = wait_until_answering(kStartWait); !answering) {
    return Error("failed to start the watcher",
                 {fmt::format("it did not answer within {} seconds; its output is in {}",
                              kStartWait.count() / 1000, log.string())});
  }
  fmt::print("Installed and started the \"{}\" autostart entry.\n", user_service::kAutostartName);
  return {};
}

}  // namespace

Status stop_running_watcher(std::chrono::milliseconds wait) {
  TAMSEL_TRY_ASSIGN(pid, daemon_client::running_watcher_pid());
  if (!pid) return {};
  TAMSEL_TRY_ASSIGN(ended, process::terminate(*pid, wait));
  if (!ended)
    return Error(fmt::format("the watcher (process {}) did not stop within {} ms", *pid, wait.count()));
  return {};
}

Status install() {
  TAMSEL_TRY_ASSIGN(spec, launch_spec());
  if (user_service::user_manager_available()) return install_systemd(spec);
  return install_autostart(spec);
}

Status uninstall() {
  if (user_service::user_manager_available()) {
    (void)user_service::systemctl_user({"stop", std::string(user_service::kUnitName)});
    (void)stop_running_watcher(kStopWait);
    TAMSEL_TRY(systemctl_step({"disable", std::string(user_service::kUnitName)}, "disable"));
    remove_quietly(user_service::unit_path());
    (void)user_service::systemctl_user({"daemon-reload"});
    remove_quietly(user_service::autostart_path());
    fmt::print("Removed the \"{}\" systemd user service.\n", user_service::kUnitName);
    return {};
  }
  remove_leftover_unit();
  // A watcher started by hand has no entry; stopping it is what was asked, and it is done.
  auto running = daemon_client::running_watcher_pid();
  const bool was_running = running.ok() && running->has_value();
  const bool stopped = stop_running_watcher(kStopWait).ok();
  TAMSEL_TRY_ASSIGN(entry, user_service::autostart_path());
  std::error_code ec;
  if (!std::filesystem::remove(entry, ec)) {
    if (!ec && was_running && stopped) {
      fmt::print("Stopped the watcher; no \"{}\" autostart entry was installed.\n",
                 user_service::kAutostartName);
      return {};
    }
    return Error(fmt::format("failed to remove the autostart entry {}", entry.string()),
                 {ec ? ec.message() : std::string("No such file or directory")});
  }
  fmt::print("Removed the \"{}\" autostart entry.\n", user_service::kAutostartName);
  return {};
}

}  // namespace tamsel::daemon::service
