// tamsel-tray under load, on a session bus of its own: a watcher that reports 40,000 projects whose
// take counts grow at every poll, and a notification server that never answers. The tray keeps
// answering the desktop's calls throughout.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "desktop_bus.hpp"
#include "growing_watcher.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/local_socket.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "tamsel/tray/status_poller.hpp"
#include "tamsel/tray/toast.hpp"
#include "tamsel/tray/tray_menu.hpp"

namespace tamsel::tray {
namespace {

namespace fs = std::filesystem;
namespace local_socket = platform::local_socket;
using namespace std::chrono_literals;
using tamsel::testing::ProgramProcess;
using tamsel::testing::ScopedEnv;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using testing::BusService;
using testing::eventually;
using testing::GrowingWatcher;
using testing::NotificationServer;
using testing::PrivateBus;
using testing::TrayOnBus;

const fs::path kTray = fs::path(TAMSEL_BIN_DIR) / "tamsel-tray";

// A notification server that takes every call and never answers one: each Notify holds its thread
// until the server ends.
class FrozenNotificationServer {
 public:
  explicit FrozenNotificationServer(const PrivateBus& bus)
      : service_(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)",
                 [this](const std::string&, GVariant*) -> GVariant* {
                   std::unique_lock lock(mu_);
                   ++calls_;
                   thawed_.wait(lock, [&] { return thaw_; });
                   return g_variant_new("(u)", 1u);
                 }) {}
  ~FrozenNotificationServer() { thaw(); }
  FrozenNotificationServer(const FrozenNotificationServer&) = delete;
  FrozenNotificationServer& operator=(const FrozenNotificationServer&) = delete;

  void thaw() {
    {
      std::lock_guard lock(mu_);
      thaw_ = true;
    }
    thawed_.notify_all();
  }
  [[nodiscard]] int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable thawed_;
  bool thaw_ = false;
  int calls_ = 0;
  BusService service_;  // last: ends first, once the server is thawed
};

// The resident memory of a process, in MiB.
double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

class TrayUnderLoad : public ::testing::Test {
 protected:
  std::unique_ptr<ProgramProcess> start_tray() {
    ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    return std::make_unique<ProgramProcess>(kTray, std::vector<std::string>{});
  }
  static std::string item_name(const ProgramProcess& tray) {
    return fmt::format("org.kde.StatusNotifierItem-{}-1", tray.pid());
  }
  // Reads the tooltip and the menu over the bus, as a panel does; fails the test when either call
  // gets no answer (the calls give up after 5 s).
  static void answers(const TrayOnBus& item) {
    EXPECT_TRUE(item.tooltip().has_value()) << "the tooltip was not answered";
    EXPECT_FALSE(item.menu().empty()) << "the menu was not answered";
  }
  static void quit(ProgramProcess& tray, const TrayOnBus& item) {
    ASSERT_TRUE(item.click("Quit"));
    auto code = tray.wait(10s);
    ASSERT_TRUE(code.has_value()) << "the tray did not end";
    EXPECT_EQ(*code, 0) << tray.err();
  }

  ScopedTamselHome home_;
  TempDir config_;
  ScopedEnv xdg_config_{"XDG_CONFIG_HOME", config_.path().string()};
  PrivateBus bus_;
};

TEST_F(TrayUnderLoad, FortyThousandGrowingProjectsLeaveTheTrayAnswering) {
  NotificationServer notifications(bus_);
  GrowingWatcher watcher(40'000);
  auto tray = start_tray();
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(eventually([&] { return item.tooltip() == "Tamsel — watching 40000 projects"; }, 60s))
      << tray->err();

  // Over three more polls, each bringing new takes for every project, the tray keeps answering.
  const std::uint64_t from = watcher.polls();
  while (watcher.polls() < from + 3) {
    answers(item);
    std::this_thread::sleep_for(50ms);
  }
  answers(item);

  // The menu lists the first projects and counts the rest.
  const auto menu = item.menu_text();
  ASSERT_GE(menu.size(), kMaxProjectLines + 1);
  EXPECT_EQ(menu[0].rfind("[Session 0 — ", 0), 0u) << menu[0];
  EXPECT_EQ(menu[kMaxProjectLines], fmt::format("[\u2026and {} more]", 40'000 - kMaxProjectLines));
  EXPECT_EQ(menu[kMaxProjectLines + 1], "-");

  // Each poll announces a few sessions and counts the others in one toast.
  ASSERT_TRUE(eventually([&] { return notifications.shown().size() >= 3 * (kMaxTakeToasts + 1); }, 30s));
  const auto shown = notifications.shown();
  EXPECT_LE(shown.size(), (watcher.polls() - 1) * (kMaxTakeToasts + 1));
  EXPECT_EQ(shown[kMaxTakeToasts].title, "New takes signed");
  EXPECT_EQ(shown[kMaxTakeToasts].body,
            fmt::format("{} more sessions have new takes.", 40'000 - kMaxTakeToasts));
  std::printf("tamsel-tray with 40,000 watched projects: %.0f MiB resident\n", resident_mib(tray->pid()));

  quit(*tray, item);
}

TEST_F(TrayUnderLoad, ANotificationServerThatNeverAnswersDoesNotHoldTheTray) {
  FrozenNotificationServer notifications(bus_);
  GrowingWatcher watcher(1);  // a new take at every poll: a toast at every poll
  auto tray = start_tray();
  TrayOnBus item(bus_, item_name(*tray));
  ASSERT_TRUE(eventually([&] { return item.tooltip() == "Tamsel — watching 1 project"; }, 30s))
      << tray->err();

  // Toasts pile up at the server, which answers none of them; the menu still answers every time.
  for (int i = 0; i < 2 * static_cast<int>(kToastsWaiting); ++i) {
    ASSERT_TRUE(item.click("About"));
    answers(item);
  }
  const std::uint64_t from = watcher.polls();
  ASSERT_TRUE(eventually([&] { return watcher.polls() >= from + 2; }, 30s));
  answers(item);
  EXPECT_TRUE(eventually([&] { return notifications.calls() >= 1; }, 10s));
  // Never more than the tray sends at once reaches the frozen server before its answers time out.
  EXPECT_LE(notifications.calls(), static_cast<int>(kToastsInFlight) * 4);

  quit(*tray, item);
}

}  // namespace
}  // namespace tamsel::tray
