// The desktop's light or dark preference, read from a settings portal on a session bus of the
// test's own: once at start, then on each change the portal announces.
#include "tamsel/gui/runner/portal_theme.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/session_bus.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::runner {
namespace {

using tamsel::testing::BusService;
using tamsel::testing::eventually;
using tamsel::testing::PrivateBus;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::write_script;

constexpr const char* kSettings = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// The portal as the desktop runs it, answering `scheme` for color-scheme.
struct Portal {
  explicit Portal(const PrivateBus& bus, unsigned scheme)
      : service(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kSettings,
                [this](const std::string&, GVariant* args) -> GVariant* {
                  const gchar* ns = nullptr;
                  const gchar* key = nullptr;
                  g_variant_get(args, "(&s&s)", &ns, &key);
                  ++reads;
                  // The portal's Read wraps the value in one more variant.
                  return g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(value)));
                }),
        value(scheme) {}
  void change(const char* ns, const char* key, unsigned scheme) {
    service.emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                 g_variant_new("(ssv)", ns, key, g_variant_new_uint32(scheme)));
  }
  BusService service;
  std::atomic<unsigned> value;
  std::atomic<int> reads{0};
};

TEST(PortalTheme, ReadsOnceAtStartAndFollowsAnnouncedChanges) {
  PrivateBus bus;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  Portal portal(bus, 1);
  std::atomic<int> changes{0};
  PortalTheme theme([&] { ++changes; });
  ASSERT_TRUE(eventually([&] { return theme.mode() == SystemMode::Dark; }));
  EXPECT_EQ(portal.reads.load(), 1);

  portal.change("org.freedesktop.appearance", "color-scheme", 2);
  ASSERT_TRUE(eventually([&] { return theme.mode() == SystemMode::Light; }));
  portal.change("org.freedesktop.appearance", "contrast", 1);  // another setting: no change
  portal.change("org.freedesktop.appearance", "color-scheme", 0);
  ASSERT_TRUE(eventually([&] { return theme.mode() == SystemMode::Unknown; }));
  EXPECT_EQ(changes.load(), 3);
  EXPECT_EQ(portal.reads.load(), 1) << "changes are announced, never polled";
}

TEST(PortalTheme, UnknownWhereNoPortalAnswers) {
  PrivateBus bus;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  PortalTheme theme(nullptr);
  ASSERT_TRUE(eventually([&] { return theme.settled(); }));
  EXPECT_EQ(theme.mode(), SystemMode::Unknown);
  EXPECT_EQ(PortalTheme::from_color_scheme(1), SystemMode::Dark);
  EXPECT_EQ(PortalTheme::from_color_scheme(2), SystemMode::Light);
  EXPECT_EQ(PortalTheme::from_color_scheme(7), SystemMode::Unknown);
}

// Without a session bus there is no portal to ask, and none is started for it: GIO would run
// dbus-launch (here a script that leaves a mark) to start a bus of its own.
TEST(PortalTheme, StartsNoBusWhereNoneRuns) {
  TempDir dir;
  const auto mark = dir / "bus-started";
  write_script(dir / "bin" / "dbus-launch", "touch '" + mark.string() + "'\nexit 1");
  const char* path = std::getenv("PATH");
  ScopedEnv search("PATH", (dir / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());  // no "bus" socket in it
  ScopedEnv display("DISPLAY", std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ":99");
  {
    PortalTheme theme(nullptr);
    ASSERT_TRUE(eventually([&] { return theme.settled(); }));
    EXPECT_EQ(theme.mode(), SystemMode::Unknown);
  }
  EXPECT_FALSE(std::filesystem::exists(mark)) << "a session bus was started to read the theme";
}

}  // namespace
}  // namespace tamsel::gui::runner
