#include "tamsel/tray/tray_app.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>

#include <exception>
#include <memory>
#include <thread>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/ops/watcher/launcher.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/tray/icon_image.hpp"
#include "tamsel/tray/status_item.hpp"
#include "tamsel/tray/status_poller.hpp"
#include "tamsel/tray/toast.hpp"

namespace tamsel::tray {
namespace {

namespace console = ops::console;
namespace daemon_client = ops::daemon_client;
namespace launcher = ops::launcher;

// What claiming the tray's place for this store found.
struct Claim {
  std::optional<core::FileLock> lock;  // held for the life of the tray
  bool taken_by_another = false;
  std::filesystem::path store_run;  // the store's run folder
};

// One tray per store: an exclusive lock on run/tray.lock in the store's folder (the folder the
// watcher's control socket is named after), held until the process ends.
Result<Claim> claim_tray() {
  TAMSEL_TRY_ASSIGN(socket, daemon_client::socket_path());
  Claim claim;
  claim.store_run = socket.parent_path();
  auto lock = core::fsutil::try_lock_file(claim.store_run / "tray");
  if (!lock) return std::move(lock).error().to_error();
  if (!lock->has_value()) {
    claim.taken_by_another = true;
    return claim;
  }
  claim.lock = std::move(*lock);
  return claim;
}

// The state of the running tray, owned by the event loop's thread.
struct TrayApp {
  GMainLoop* loop = nullptr;
  TrayState state;
  std::unique_ptr<StatusItem> icon;
  StatusPoller poller;
  std::optional<EventProxy> proxy;

  void render() {
    if (!icon) return;
    icon->set_menu(tray_menu(state));
    icon->set_tooltip(tooltip_text(state));
  }

  void handle(TrayEvent event) {
    Reaction reaction = handle_event(state, std::move(event));
    for (const auto& toast : reaction.toasts) show_toast(toast.title, toast.body);
    if (reaction.start_action) {
      std::thread(run_daemon_action, *proxy, *reaction.start_action).detach();
    }
    if (reaction.open_gui) {
      if (auto failed = open_gui()) {
        const Toast toast = open_failed_toast(*failed);
        show_toast(toast.title, toast.body);
      }
    }
    if (reaction.poll_now) poller.poll_soon();
    render();
    if (reaction.quit) g_main_loop_quit(loop);
  }
};

}  // namespace

void run_daemon_action(const EventProxy& proxy, DaemonAction action) {
  TrayEvent::ActionDone done{action, std::string("tamsel-daemon could not be run.")};
  try {
    auto outcome = launcher::run_daemon_elevated(daemon_argument(action));
    if (outcome.ok()) {
      done.error.reset();
    } else {
      done.error = outcome.error().chain();
    }
  } catch (const std::exception& e) {
    done.error = fmt::format("tamsel-daemon could not be run: {}", e.what());
  } catch (...) {
  }
  (void)proxy.post(TrayEvent{std::move(done)});
}

std::optional<std::string> open_gui() {
  auto gui = launcher::sibling_executable("tamsel-gui");
  if (!gui) return std::string("Couldn't find Quaverlyn to open it.");
  auto started = platform::process::start_detached(*gui, {});
  if (!started) return started.error().chain();
  return std::nullopt;
}

int run_tray() {
  auto claim = claim_tray();
  if (!claim) {
    console::print_err(
        fmt::format("WARNING: cannot make sure that only one tray runs: {}", claim.error().chain()));
  } else if (claim->taken_by_another) {
    console::print_err(fmt::format("tamsel-tray is already running for the store at {}; this one exits.",
                                   core::display_path(claim->store_run.parent_path())));
    return 0;
  }

  init_toasts();
  TrayApp app;
  app.loop = g_main_loop_new(nullptr, FALSE);
  app.proxy.emplace(g_main_context_default(), [&app](TrayEvent event) { app.handle(std::move(event)); });

  auto image = load_icon();
  auto icon = image ? StatusItem::create(*image,
                                         [proxy = *app.proxy](const std::string& id) {
                                           // The menu hook: posts the choice and does nothing else.
                                           (void)proxy.post(TrayEvent{TrayEvent::MenuChosen{id}});
                                         })
                    : Result<std::unique_ptr<StatusItem>>(image.error());
  if (!icon) {
    console::print_err(fmt::format("failed to create tray icon: {}", icon.error().chain()));
    app.proxy->close();
    g_main_loop_unref(app.loop);
    end_toasts();
    return 1;
  }
  app.icon = std::move(*icon);
  app.render();
  app.poller.start(*app.proxy);

  // Ending the session's tray with a signal ends it as Quit does.
  auto quit = +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
  };
  const guint on_int = g_unix_signal_add(SIGINT, quit, app.loop);
  const guint on_term = g_unix_signal_add(SIGTERM, quit, app.loop);

  g_main_loop_run(app.loop);

  // Work still in flight (a poll, a Start or Stop) is not waited for and its outcome not shown.
  app.proxy->close();
  app.poller.stop();
  g_source_remove(on_int);
  g_source_remove(on_term);
  app.icon.reset();
  end_toasts();
  g_main_loop_unref(app.loop);
  return 0;
}

}  // namespace tamsel::tray
