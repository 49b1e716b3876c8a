#include "tamsel/daemon/cli.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "tamsel/core/error.hpp"
#include "tamsel/core/known_ledgers.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/daemon/ipc.hpp"
#include "tamsel/daemon/run_loop.hpp"
#include "tamsel/daemon/service.hpp"
#include "tamsel/daemon/watched_sessions.hpp"
#include "tamsel/ops/keys/signing.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/secret_service.hpp"
#include "tamsel/platform/wake_event.hpp"

namespace tamsel::daemon {
namespace {

constexpr const char* kAbout =
    "Background watcher: checkpoints every registered project whose policy enables it";

// What the stop handler raises. Set once, before the handler is installed, and kept for the life of
// the process.
std::atomic<const platform::WakeEvent*> g_stop_wake{nullptr};

extern "C" void on_stop_signal(int) {
  if (const auto* wake = g_stop_wake.load()) wake->raise();
}

// SIGINT (Ctrl-C), SIGTERM (the service manager's stop) and SIGHUP (the terminal went away) raise
// the returned wake-up and do nothing else; a thread of the watcher waits for it and stops the rest.
Result<const platform::WakeEvent*> install_stop_handler() {
  static std::optional<platform::WakeEvent> wake;  // the handler's own, never released
  if (!wake) {
    auto created = platform::WakeEvent::create();
    if (!created) return std::move(created).error().context("failed to install Ctrl-C handler");
    wake.emplace(std::move(created).value());
  }
  g_stop_wake.store(&*wake);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(sig, &sa, nullptr) != 0) {
      return Error("failed to install Ctrl-C handler", {core::errno_text(errno)});
    }
  }
  return &*wake;
}

void indent_into(std::string& out, std::string_view text, std::string_view indent) {
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first) out += '\n';
    if (!first && !line.empty()) out += indent;
    out += core::utf8::escape_controls(line);
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::unique_ptr<CLI::App> build_cli(Cli& cli, std::vector<std::string>& help_topics) {
  auto app = std::make_unique<CLI::App>(kAbout, "tamsel-daemon");
  app->require_subcommand(0, 1);
  app->add_subcommand("status", "Ask a running daemon what it's currently watching")->callback([&cli] {
    cli.command = CliCommand::Status;
  });
  app->add_subcommand(
         "install",
         "Register this as a service so it starts automatically and restarts on failure (systemd "
         "**user** service on Linux, a per-user Scheduled Task on Windows, a per-user launchd agent "
         "on macOS)")
      ->callback([&cli] { cli.command = CliCommand::Install; });
  app->add_subcommand("uninstall", "Stop and remove the service registered by `install`")->callback([&cli] {
    cli.command = CliCommand::Uninstall;
  });
  auto* help = app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("subcommand", help_topics, "The subcommand whose help to print");
  return app;
}

std::variant<Cli, int> parse_command_line(int argc, const char* const* argv) {
  Cli cli;
  std::vector<std::string> topics;
  auto app = build_cli(cli, topics);
  if (argc > 0 && argv[0] != nullptr) app->name(std::filesystem::path(argv[0]).filename().string());
  auto reject = [&](const std::string& what) {
    std::cerr << "error: " << what << "\n\n"
              << CLI::Formatter().make_usage(app.get(), app->get_name()) << "\n"
              << "For more information, try '--help'.\n";
    return 2;
  };
  try {
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::cout << app->help();
    return 0;
  } catch (const CLI::CallForAllHelp& e) {
    std::cout << app->help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    return reject(e.what());
  }
  if (app->got_subcommand("help")) {
    if (topics.empty()) {
      std::cout << app->help();
      return 0;
    }
    CLI::App* target = app.get();
    std::string prefix;
    for (const auto& topic : topics) {
      CLI::App* sub = nullptr;
      try {
        sub = target->get_subcommand(topic);
      } catch (const CLI::OptionNotFound&) {
        sub = nullptr;
      }
      if (sub == nullptr || topic == "help")
        return reject(fmt::format("unrecognized subcommand '{}'", topic));
      prefix += (prefix.empty() ? "" : " ") + target->get_name();
      target = sub;
    }
    std::cout << target->help(prefix);
    return 0;
  }
  return cli;
}

std::string format_error(const Error& error) {
  // Every line as a warning writes it: a name holding a terminal's escapes shows them as text.
  std::string out = "Error: " + core::utf8::escape_controls(error.message) + "\n";
  if (!error.causes.empty()) {
    out += "\nCaused by:\n";
    if (error.causes.size() == 1) {
      out += "    ";
      indent_into(out, error.causes[0], "    ");
      out += '\n';
    } else {
      for (std::size_t i = 0; i < error.causes.size(); ++i) {
        out += fmt::format("{:>5}: ", i);
        indent_into(out, error.causes[i], "       ");
        out += '\n';
      }
    }
  }
  return out;
}

std::string status_report(const std::vector<ops::ProjectStatus>& projects) {
  if (projects.empty()) return "No projects currently being watched.\n";
  // Names come from folders and files: their control characters are shown escaped.
  auto escape = [](std::string_view text) { return core::utf8::escape_controls(text); };
  std::string out;
  for (const auto& p : projects) {
    out += fmt::format(
        "{}\n  path:            {}\n  watching since:  {}\n  checkpoints:     {}\n  last checkpoint: {}\n",
        escape(p.title ? *p.title : "(untitled)"), escape(p.project_path), escape(p.watching_since),
        p.current_sequence, escape(p.last_checkpoint_at ? *p.last_checkpoint_at : "none yet"));
  }
  return out;
}

Status status_mode() {
  TAMSEL_TRY_ASSIGN(projects, ops::daemon_client::request_status());
  std::fputs(status_report(projects).c_str(), stdout);
  return {};
}

Status run_mode() {
  TAMSEL_TRY_ASSIGN(stop_wake, install_stop_handler());
  // A second watcher must not run beside the first: both would sign every save.
  // Why it could not start is recorded there for the application and `status`, unless another
  // watcher serves the store.
  auto listener = ipc::bind_control_socket();
  if (!listener) return std::move(listener).error();
  std::fputs("tamsel-daemon starting (rescans the project registry every 5 minutes). Press Ctrl-C to stop.\n",
             stdout);
  std::stop_source service;
  auto sessions = std::make_shared<WatchedSessions>();
  auto rescan = std::make_shared<RescanRequests>();
  // Sleeps until a stop signal comes, then tells every thread of the watcher.
  std::thread stopper([stop_wake, &service] {
    stop_wake->wait();
    service.request_stop();
  });
  std::thread server(ipc::serve, std::move(*listener), service.get_token(), sessions, rescan);
  // The watchers' signing keys and what they know of the ledgers they append to, for as long as
  // the run loop lasts (it joins every watcher before it returns).
  const auto credentials = platform::make_secret_service_store();
  core::KnownLedgers ledgers;
  run_service(ops::Signing{*credentials, ledgers}, service.get_token(), sessions, rescan);
  server.join();
  stopper.join();
  std::fputs("Stopped.\n", stdout);
  return {};
}

int cli_main(int argc, const char* const* argv) {
  // Progress lines reach a log or a pipe as they happen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto parsed = parse_command_line(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Cli& cli = std::get<Cli>(parsed);
  Status result;
  if (!cli.command) {
    result = run_mode();
  } else {
    switch (*cli.command) {
      case CliCommand::Status:
        result = status_mode();
        break;
      case CliCommand::Install:
        result = service::install();
        break;
      case CliCommand::Uninstall:
        result = service::uninstall();
        break;
    }
  }
  std::fflush(stdout);
  if (result.ok()) return 0;
  std::fputs(format_error(result.error()).c_str(), stderr);
  return 1;
}

}  // namespace tamsel::daemon
