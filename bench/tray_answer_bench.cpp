// How fast tamsel-tray answers the desktop while its watcher reports many projects whose take
// counts grow at every poll (arguments: projects, seconds). A panel reads the tooltip and the menu
// over D-Bus; each call is timed from the panel's side, on a session bus of the bench's own.
//
// Next to it, in the same run: the same calls to the same tray before any watcher answered (an idle
// tray: the least the calls can cost), and the bus daemon's own GetId (a bare round trip).
//
// Goal: every answer within 100 ms while 40,000 projects are watched.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop_bus.hpp"
#include "growing_watcher.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace tamsel::tray::testing;

struct Timings {
  std::vector<double> ms;
  int unanswered = 0;

  void add(Clock::time_point start, bool answered) {
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!answered) ++unanswered;
  }
  double at(double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
};

// Reads the tooltip and the menu, and asks the bus daemon its id, until `until`.
void sample(const TrayOnBus& item, GDBusConnection* bus, Clock::time_point until, Timings& tooltip,
            Timings& menu, Timings& bare) {
  while (Clock::now() < until) {
    auto t = Clock::now();
    const bool tip = item.tooltip().has_value();
    tooltip.add(t, tip);
    t = Clock::now();
    const bool rows = !item.menu().empty();
    menu.add(t, rows);
    t = Clock::now();
    GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    bare.add(t, id != nullptr);
    if (id != nullptr) g_variant_unref(id);
    std::this_thread::sleep_for(10ms);
  }
}

void report(const char* what, Timings& t) {
  std::printf("  %-34s p50 %7.2f ms   p99 %7.2f ms   most %7.2f ms   unanswered %d of %zu\n", what, t.at(0.5),
              t.at(0.99), t.at(1.0), t.unanswered, t.ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t projects = argc > 1 ? std::stoul(argv[1]) : 40'000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;

  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir config;
  tamsel::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  PrivateBus bus;
  NotificationServer notifications(bus);
  std::unique_ptr<tamsel::testing::ProgramProcess> tray;
  {
    tamsel::testing::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
    tray = std::make_unique<tamsel::testing::ProgramProcess>(
        std::filesystem::path(TAMSEL_BIN_DIR) / "tamsel-tray", std::vector<std::string>{});
  }
  TrayOnBus item(bus, "org.kde.StatusNotifierItem-" + std::to_string(tray->pid()) + "-1");
  GDBusConnection* panel = bus.connect();
  if (!eventually([&] { return item.tooltip() == "Tamsel — no daemon running"; }, 30s)) {
    std::fprintf(stderr, "the tray did not come up: %s\n", tray->err().c_str());
    return 1;
  }

  Timings idle_tooltip, idle_menu, idle_bare;
  sample(item, panel, Clock::now() + 5s, idle_tooltip, idle_menu, idle_bare);

  GrowingWatcher watcher(projects);
  const std::string watching = "Tamsel — watching " + std::to_string(projects) + " projects";
  if (!eventually([&] { return item.tooltip() == watching; }, 60s)) {
    std::fprintf(stderr, "the tray did not take the watcher's reply\n");
    return 1;
  }
  Timings tooltip, menu, bare;
  const std::uint64_t polls_before = watcher.polls();
  sample(item, panel, Clock::now() + std::chrono::seconds(seconds), tooltip, menu, bare);

  std::printf("tamsel-tray answering a panel, %zu watched projects growing at each poll, %d s (%llu polls)\n",
              projects, seconds, static_cast<unsigned long long>(watcher.polls() - polls_before));
  report("tooltip, under load", tooltip);
  report("menu, under load", menu);
  report("bus GetId, under load", bare);
  report("tooltip, idle tray (reference)", idle_tooltip);
  report("menu, idle tray (reference)", idle_menu);
  report("bus GetId, idle (reference)", idle_bare);
  std::printf("  ratio of the most under load to the idle tray's most: tooltip %.1fx, menu %.1fx\n",
              tooltip.at(1.0) / std::max(idle_tooltip.at(1.0), 1e-3),
              menu.at(1.0) / std::max(idle_menu.at(1.0), 1e-3));
  const double worst = std::max(tooltip.at(1.0), menu.at(1.0));
  std::printf("  slowest answer under load: %.1f ms   (goal: under 100 ms)\n", worst);
  g_object_unref(panel);
  tray->signal(SIGTERM);
  (void)tray->wait(10s);
  return 0;
}
