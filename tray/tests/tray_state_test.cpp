// How the tray's state follows its events: polls, menu choices and finished Start or Stop runs.
#include "tamsel/tray/tray_state.hpp"

#include <gtest/gtest.h>

#include "watched_project.hpp"

namespace tamsel::tray {
namespace {

using testing::project;

TrayEvent reply(std::vector<ops::ProjectStatus> projects) {
  return {TrayEvent::StatusReply{std::move(projects)}};
}
TrayEvent no_watcher() {
  return {TrayEvent::StatusReply{Error("no daemon appears to be running (couldn't connect to /x)")}};
}
TrayEvent chosen(std::string id) {
  return {TrayEvent::MenuChosen{std::move(id)}};
}
TrayEvent done(DaemonAction action, std::optional<std::string> error = std::nullopt) {
  return {TrayEvent::ActionDone{action, std::move(error)}};
}

// Whether the item `id` is enabled in the state's menu.
bool enabled(const TrayState& state, std::string_view id) {
  for (const auto& e : tray_menu(state)) {
    if (e.id == id) return e.enabled;
  }
  ADD_FAILURE() << "no item " << id;
  return false;
}

TEST(TrayState, TooltipAndMenuFollowThePolls) {
  TrayState state;
  // Before the first reply: checking, and the menu of a watcher that does not run.
  EXPECT_EQ(tooltip_text(state), "Tamsel — checking daemon…");
  EXPECT_EQ(tray_menu(state), build_menu({}, false, false));

  struct Step {
    TrayEvent event;
    std::string tooltip;
    bool start;
    bool stop;
  };
  Step steps[] = {
      {no_watcher(), "Tamsel — no daemon running", true, false},
      {reply({}), "Tamsel — no projects watched", false, true},
      {reply({project("a", "A", 1)}), "Tamsel — watching 1 project", false, true},
      {reply({project("a", "A", 1), project("b", "B", 0), project("c", "C", 2)}),
       "Tamsel — watching 3 projects", false, true},
      {no_watcher(), "Tamsel — no daemon running", true, false},
  };
  for (auto& step : steps) {
    const Reaction r = handle_event(state, std::move(step.event));
    EXPECT_TRUE(r.toasts.empty());
    EXPECT_FALSE(r.quit);
    EXPECT_EQ(tooltip_text(state), step.tooltip);
    EXPECT_EQ(enabled(state, "start"), step.start) << step.tooltip;
    EXPECT_EQ(enabled(state, "stop"), step.stop) << step.tooltip;
  }
  // A failed poll lists nothing in the menu, but keeps the known takes.
  EXPECT_EQ(tray_menu(state), build_menu({}, false, false));
  EXPECT_EQ(state.last_sequences, (LastSequences{{"a", 1}, {"b", 0}, {"c", 2}}));
}

TEST(TrayState, TakesSignedWhileNoWatcherAnsweredAreAnnouncedOnce) {
  TrayState state;
  EXPECT_TRUE(handle_event(state, reply({project("a", "Night Drive", 4)})).toasts.empty());
  EXPECT_TRUE(handle_event(state, no_watcher()).toasts.empty());
  // The restarted watcher lists nothing before it has read its registry.
  EXPECT_TRUE(handle_event(state, reply({})).toasts.empty());
  EXPECT_EQ(handle_event(state, reply({project("a", "Night Drive", 7)})).toasts,
            (std::vector<Toast>{{"Night Drive", "3 new takes signed (now at take 7)."}}));
  EXPECT_TRUE(handle_event(state, reply({project("a", "Night Drive", 7)})).toasts.empty());
}

TEST(TrayState, StartAndStopRunOneAtATime) {
  TrayState state;
  (void)handle_event(state, no_watcher());

  // Stop is not offered while no watcher runs: choosing it anyway does nothing.
  EXPECT_FALSE(handle_event(state, chosen("stop")).start_action.has_value());

  Reaction r = handle_event(state, chosen("start"));
  EXPECT_EQ(r.start_action, DaemonAction::Start);
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_FALSE(enabled(state, "start"));
  EXPECT_FALSE(enabled(state, "stop"));
  // A second choice while the first runs starts nothing; nor does a poll re-enable either.
  EXPECT_FALSE(handle_event(state, chosen("start")).start_action.has_value());
  (void)handle_event(state, reply({}));
  EXPECT_FALSE(enabled(state, "stop"));
  EXPECT_FALSE(handle_event(state, chosen("stop")).start_action.has_value());

  // Its end: the toast, a poll at once, and the items follow the last poll again.
  r = handle_event(state, done(DaemonAction::Start));
  EXPECT_EQ(r.toasts, (std::vector<Toast>{{"Watcher started",
                                           "Quaverlyn will keep signing changes to your watched sessions "
                                           "automatically."}}));
  EXPECT_TRUE(r.poll_now);
  EXPECT_FALSE(enabled(state, "start"));
  EXPECT_TRUE(enabled(state, "stop"));

  r = handle_event(state, chosen("stop"));
  EXPECT_EQ(r.start_action, DaemonAction::Stop);
  r = handle_event(state, done(DaemonAction::Stop, "uninstall failed (exit code 1)."));
  EXPECT_EQ(r.toasts, (std::vector<Toast>{{"Couldn't stop the watcher", "uninstall failed (exit code 1)."}}));
  EXPECT_TRUE(enabled(state, "stop"));
}

TEST(TrayState, ActionToasts) {
  struct Case {
    DaemonAction action;
    std::optional<std::string> error;
    Toast toast;
  };
  const Case cases[] = {
      {DaemonAction::Start,
       std::nullopt,
       {"Watcher started", "Quaverlyn will keep signing changes to your watched sessions automatically."}},
      {DaemonAction::Start,
       std::string("Couldn't find tamsel-daemon next to this app."),
       {"Couldn't start the watcher", "Couldn't find tamsel-daemon next to this app."}},
      {DaemonAction::Stop,
       std::nullopt,
       {"Watcher stopped", "Sessions won't be signed automatically until you start it again."}},
      {DaemonAction::Stop,
       std::string("uninstall failed (exit code 1)."),
       {"Couldn't stop the watcher", "uninstall failed (exit code 1)."}},
  };
  for (const auto& c : cases) EXPECT_EQ(action_toast(c.action, c.error), c.toast);
  EXPECT_EQ(daemon_argument(DaemonAction::Start), "install");
  EXPECT_EQ(daemon_argument(DaemonAction::Stop), "uninstall");
}

TEST(TrayState, OtherMenuChoices) {
  TrayState state;
  Reaction r = handle_event(state, chosen("about"));
  EXPECT_EQ(r.toasts, (std::vector<Toast>{{"Quaverlyn Watcher", about_text()}}));
  r = handle_event(state, chosen("open_gui"));
  EXPECT_TRUE(r.open_gui);
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_EQ(open_failed_toast("Couldn't find Quaverlyn to open it."),
            (Toast{"Couldn't open Quaverlyn", "Couldn't find Quaverlyn to open it."}));
  // Ids are compared exactly; unknown ones do nothing.
  for (const char* id : {"Quit", "quit ", "", "refresh"}) {
    r = handle_event(state, chosen(id));
    EXPECT_FALSE(r.quit || r.open_gui || r.poll_now || r.start_action || !r.toasts.empty()) << id;
  }
  // Quit ends the loop even while a Start runs.
  (void)handle_event(state, no_watcher());
  (void)handle_event(state, chosen("start"));
  EXPECT_TRUE(handle_event(state, chosen("quit")).quit);
}

}  // namespace
}  // namespace tamsel::tray
