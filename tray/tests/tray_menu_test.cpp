// What the tray shows for a poll's outcome: menu entries, status lines, new-take toasts and the
// About text.
#include "tamsel/tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include "watched_project.hpp"

namespace tamsel::tray {
namespace {

using testing::project;

// The labels of a menu's status lines, and the enabled state of its items by id.
std::vector<std::string> status_labels(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) {
    if (e.kind == MenuEntry::Kind::Status) out.push_back(e.label);
  }
  return out;
}

TEST(TrayMenu, LayoutFollowsTheWatcher) {
  const std::vector<ops::ProjectStatus> two = {project("a", std::string("Night Drive"), 1),
                                               project("b", std::nullopt, 0)};
  struct Case {
    std::vector<ops::ProjectStatus> projects;
    bool running;
    bool action_running;
    std::vector<std::string> lines;
    bool start_enabled;
    bool stop_enabled;
  };
  const Case cases[] = {
      // No watcher: one line, whatever the list holds.
      {{}, false, false, {"No daemon running"}, true, false},
      {two, false, false, {"No daemon running"}, true, false},
      {{}, true, false, {"No projects being watched"}, false, true},
      {two, true, false, {"Night Drive — 1 take", "(untitled) — 0 takes"}, false, true},
      // While a Start or Stop runs, neither can be chosen.
      {{}, false, true, {"No daemon running"}, false, false},
      {two, true, true, {"Night Drive — 1 take", "(untitled) — 0 takes"}, false, false},
  };
  for (const auto& c : cases) {
    const Menu menu = build_menu(c.projects, c.running, c.action_running);
    EXPECT_EQ(status_labels(menu), c.lines);
    // Status lines are never enabled; the rest follows in a fixed order.
    const std::size_t n = c.lines.size();
    ASSERT_EQ(menu.size(), n + 8);
    for (std::size_t i = 0; i < n; ++i) EXPECT_FALSE(menu[i].enabled);
    const Menu tail(menu.begin() + static_cast<std::ptrdiff_t>(n), menu.end());
    const Menu expected = {
        {MenuEntry::Kind::Separator, "", "", false},
        {MenuEntry::Kind::Item, "start", "Start watching", c.start_enabled},
        {MenuEntry::Kind::Item, "stop", "Stop watching", c.stop_enabled},
        {MenuEntry::Kind::Separator, "", "", false},
        {MenuEntry::Kind::Item, "open_gui", "Open Quaverlyn", true},
        {MenuEntry::Kind::Item, "about", "About", true},
        {MenuEntry::Kind::Separator, "", "", false},
        {MenuEntry::Kind::Item, "quit", "Quit", true},
    };
    EXPECT_EQ(tail, expected);
  }
}

TEST(TrayMenu, StatusLineCountsTakes) {
  struct Case {
    std::optional<std::string> title;
    std::uint64_t sequence;
    std::string line;
  };
  const Case cases[] = {
      {std::string("Demo"), 0, "Demo — 0 takes"},
      {std::string("Demo"), 1, "Demo — 1 take"},
      {std::string("Demo"), 2, "Demo — 2 takes"},
      {std::string("Demo"), 18446744073709551615u, "Demo — 18446744073709551615 takes"},
      {std::nullopt, 1, "(untitled) — 1 take"},
      // A title that is present but empty stays empty.
      {std::string(""), 3, " — 3 takes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_labels(build_menu({project("w", c.title, c.sequence)}, true, false)),
              std::vector<std::string>{c.line});
  }
  // The first projects get their lines, in reply order; one more line counts the rest.
  std::vector<ops::ProjectStatus> many;
  for (std::size_t i = 0; i < kMaxProjectLines; ++i)
    many.push_back(project(std::to_string(i), std::to_string(i), 2));
  auto lines = status_labels(build_menu(many, true, false));
  ASSERT_EQ(lines.size(), kMaxProjectLines);
  EXPECT_EQ(lines.front(), "0 — 2 takes");
  EXPECT_EQ(lines.back(), "19 — 2 takes");
  for (int i = 20; i < 40'000; ++i) many.push_back(project(std::to_string(i), std::to_string(i), 2));
  lines = status_labels(build_menu(many, true, false));
  ASSERT_EQ(lines.size(), kMaxProjectLines + 1);
  EXPECT_EQ(lines[kMaxProjectLines - 1], "19 — 2 takes");
  EXPECT_EQ(lines.back(), "\u2026and 39980 more");
}

TEST(NewTakeToast, ComparesWithTheLastKnownTake) {
  const LastSequences last = {{"a", 6}, {"b", 4}, {"c", 0}};
  struct Case {
    ops::ProjectStatus project;
    std::optional<Toast> toast;
  };
  const Case cases[] = {
      {project("a", std::string("Night Drive"), 7), Toast{"Night Drive", "Take 7 signed."}},
      {project("b", std::string("Night Drive"), 7),
       Toast{"Night Drive", "3 new takes signed (now at take 7)."}},
      {project("c", std::nullopt, 1), Toast{"Untitled session", "Take 1 signed."}},
      {project("c", std::string(""), 2), Toast{"", "2 new takes signed (now at take 2)."}},
      // Not beyond the known take, or not known at all: nothing.
      {project("a", std::string("x"), 6), std::nullopt},
      {project("a", std::string("x"), 5), std::nullopt},
      {project("new", std::string("x"), 9), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_take_toast(last, c.project), c.toast)
        << c.project.work_id << " " << c.project.current_sequence;
  }
}

TEST(AnnounceNewTakes, EachTakeOnceHoweverRepliesFall) {
  LastSequences last;
  auto announce = [&](std::vector<ops::ProjectStatus> reply) { return announce_new_takes(last, reply); };
  const auto song = [](std::uint64_t n) { return project("song", std::string("Song"), n); };
  const auto demo = [](std::uint64_t n) { return project("demo", std::nullopt, n); };

  // The first reply only sets what is known.
  EXPECT_TRUE(announce({song(3), demo(0)}).empty());
  EXPECT_EQ(announce({song(4), demo(0)}), (std::vector<Toast>{{"Song", "Take 4 signed."}}));
  EXPECT_TRUE(announce({song(4), demo(0)}).empty());
  // A reply without the projects (a watcher that has just started and not yet read its
  // registry): the known takes stay, and what was signed meanwhile is announced when they return.
  EXPECT_TRUE(announce({}).empty());
  EXPECT_EQ(announce({song(6), demo(1)}), (std::vector<Toast>{{"Song", "2 new takes signed (now at take 6)."},
                                                              {"Untitled session", "Take 1 signed."}}));
  // A session that could not be read for one reply is listed at 0: no toast, and nothing is
  // announced again when it reads again.
  EXPECT_TRUE(announce({song(0), demo(1)}).empty());
  EXPECT_TRUE(announce({song(6), demo(1)}).empty());
  EXPECT_EQ(announce({song(7)}), (std::vector<Toast>{{"Song", "Take 7 signed."}}));
  // A project listed twice in one reply is announced once, at its higher number.
  EXPECT_EQ(announce({song(8), demo(1), song(9)}),
            (std::vector<Toast>{{"Song", "2 new takes signed (now at take 9)."}}));
  EXPECT_TRUE(announce({song(9), song(8)}).empty());
  EXPECT_EQ(last, (LastSequences{{"song", 9}, {"demo", 1}}));
  // A project seen for the first time is only remembered; its next take is announced.
  EXPECT_TRUE(announce({project("late", std::string("Late"), 5)}).empty());
  EXPECT_EQ(announce({project("late", std::string("Late"), 6)}),
            (std::vector<Toast>{{"Late", "Take 6 signed."}}));
}

// However many sessions have new takes in one reply, a few get a toast of their own and one more
// counts the others; every one of them is remembered.
TEST(AnnounceNewTakes, AFewToastsPerReplyHoweverManySessionsGrew) {
  LastSequences last;
  std::vector<ops::ProjectStatus> reply;
  for (int i = 0; i < 6; ++i) reply.push_back(project("w" + std::to_string(i), "S" + std::to_string(i), 1));
  EXPECT_TRUE(announce_new_takes(last, reply).empty());
  for (auto& p : reply) p.current_sequence = 2;
  reply[4].current_sequence = 1;  // no new take
  EXPECT_EQ(announce_new_takes(last, reply),
            (std::vector<Toast>{{"S0", "Take 2 signed."},
                                {"S1", "Take 2 signed."},
                                {"S2", "Take 2 signed."},
                                {"New takes signed", "2 more sessions have new takes."}}));
  EXPECT_EQ(last.at("w5"), 2u);
  EXPECT_TRUE(announce_new_takes(last, reply).empty());
  reply[5].current_sequence = 3;
  reply[0].current_sequence = 3;
  reply[1].current_sequence = 3;
  reply[2].current_sequence = 3;
  EXPECT_EQ(announce_new_takes(last, reply).back(),
            (Toast{"New takes signed", "1 more session has new takes."}));
}

TEST(AboutText, VersionFirstPrivacyLast) {
  const std::string text = about_text();
  EXPECT_EQ(text.rfind("Version 0.2.0\n", 0), 0u) << text;
  const std::string privacy =
      "\n\nPrivacy: zero network calls. Nothing about your sessions or signing key leaves this computer "
      "unless "
      "you choose to share an evidence pack yourself.";
  ASSERT_GE(text.size(), privacy.size());
  EXPECT_EQ(text.substr(text.size() - privacy.size()), privacy);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace tamsel::tray
