// The session page in the real program on a virtual display: a session whose history holds every
// kind of entry, file chips and a cut-off last line is opened through "Open existing", a take is
// described and signed with the pointer and the keyboard; the page shows the repaired save above
// the newest take, before the take and after it. Checked by pixel probes in a dark and a light theme; the
// screenshots are kept for a person to look at (TAMSEL_SCREENSHOT_DIR).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"
#include "virtual_display.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using namespace std::chrono_literals;
using tamsel::testing::ScopedCwd;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using testing::geometry;
using testing::Geometry;
using testing::near;
using testing::over;
using testing::Shot;
using testing::windows_named;

void click_at(int x, int y) {
  (void)process::run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

// The left edge of the page's rows: the side panel, the central area's margin, the rows' indent.
constexpr int kRowsLeft = 236 + 8 + 26;

// The kinds of square a history row starts with, read down one column of pixels.
enum class Square { Take, Key, Notice };

// The squares' left edges met going down column `x` from `y0` to `y1`: runs of at least 20 pixels
// in a row's tint.
std::vector<std::pair<Square, int>> squares(const Shot& shot, int x, int y0, int y1, const Palette& p) {
  const Color take = over(fade(p.ink, 0.3), p.ground);
  std::vector<std::pair<Square, int>> found;
  std::optional<Square> run;
  int run_start = 0;
  auto classify = [&](Color c) -> std::optional<Square> {
    if (near(c, p.warn, 24)) return Square::Notice;
    if (near(c, p.accent, 24)) return Square::Key;
    if (near(c, take, 12)) return Square::Take;
    return std::nullopt;
  };
  for (int y = y0; y <= y1; ++y) {
    const auto kind = y < y1 ? classify(shot.at(x, y)) : std::nullopt;
    if (kind != run) {
      if (run && y - run_start >= 20) found.emplace_back(*run, run_start);
      run = kind;
      run_start = y;
    }
  }
  return found;
}

// The primary button at the right of the take form: the widest run of `accent` in the page's right
// half, as its centre.
std::optional<std::pair<int, int>> sign_button(const Shot& shot, const Geometry& g, const Palette& p) {
  for (int y = g.y + 120; y < g.y + 720; ++y) {
    int run = 0;
    for (int x = g.x + 600; x < g.x + 1070; ++x) {
      run = near(shot.at(x, y), p.accent, 3) ? run + 1 : 0;
      if (run == 80) return std::make_pair(x - 40, y + 8);
    }
  }
  return std::nullopt;
}

// The sign button drawn as off (faded over the take form): the first run of 80 reddish pixels in
// the page's right half below the header, as its centre.
std::optional<std::pair<int, int>> faded_sign_button(const Shot& shot, const Geometry& g) {
  for (int y = g.y + 250; y < g.y + 720; ++y) {
    int run = 0;
    for (int x = g.x + 600; x < g.x + 1070; ++x) {
      const Color c = shot.at(x, y);
      run = c.r > 100 && c.r > c.g + 50 ? run + 1 : 0;
      if (run == 80) return std::make_pair(x - 40, y + 8);
    }
  }
  return std::nullopt;
}

// The program started in a session folder, with that session's page opened the way a user opens a
// folder: "Open existing" and the folder dialog's "Open" (the dialog starts in the program's folder).
class PageWindow : public testing::Window {
 protected:
  // With `from_side_panel`, the session (listed already) is opened by a click on its row in the side
  // panel instead; with `off`, its sign button is looked for as a button that is off.
  void start_on_page(const std::string& theme_id, const fs::path& folder, bool from_side_panel = false,
                     bool off = false) {
    ASSERT_NO_FATAL_FAILURE(start_in(theme_id, folder));
    if (from_side_panel) {
      click_at(g_.x + 118, g_.y + 140);
    } else {
      ASSERT_NO_FATAL_FAILURE(open_existing());
    }

    // The page: opened, checked, with its sign button (up to a minute or more: the sanitizer build
    // of the whole suite draws slowly when every core is busy).
    for (int attempt = 0; attempt < 300 && !button_; ++attempt) {
      std::this_thread::sleep_for(200ms);
      auto shot = testing::screenshot(display_.name(), work_.path());
      ASSERT_TRUE(shot.has_value());
      button_ = off ? faded_sign_button(*shot, g_) : sign_button(*shot, g_, p_);
    }
    ASSERT_TRUE(button_.has_value()) << gui_->err();
    std::this_thread::sleep_for(1500ms);  // the history check's answer
  }
  // The program started in `folder` in the theme `theme_id`, its window shown.
  void start_in(const std::string& theme_id, const fs::path& folder) {
    p_ = theme::resolve_palette(theme::builtin_themes(), theme_id);
    write_file(config_.path() / "tamsel-gui" / "config.json",
               "{\"theme_id\": \"" + theme_id + "\", \"has_launched_before\": true}");
    write_file(config_.path() / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-recent-files-enabled=false\n");
    {
      ScopedCwd cwd(folder);
      gui_.emplace(testing::kGui, std::vector<std::string>{});
    }
    auto window = testing::wait_for_window("Quaverlyn");
    ASSERT_TRUE(window.has_value()) << gui_->err();
    g_ = *geometry(*window);
    std::this_thread::sleep_for(1s);
  }
  // "Open existing" at the foot of the side panel, then the dialog's "Open" at its lower right.
  void open_existing() {
    click_at(g_.x + 118, g_.y + 688);
    std::optional<std::string> dialog;
    for (int attempt = 0; attempt < 100 && !dialog; ++attempt) {
      for (const auto& id : windows_named("tamsel-gui")) {
        if (auto dg = geometry(id); dg && dg->width > 300) dialog = id;
      }
      if (!dialog) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(dialog.has_value()) << "the folder dialog";
    std::this_thread::sleep_for(1s);
    const auto dg = geometry(*dialog);
    click_at(dg->x + dg->width - 50, dg->y + dg->height - 24);
  }
  void TearDown() override {
    if (!gui_) return;
    gui_->signal(SIGTERM);
    EXPECT_EQ(gui_->wait(20s), 0) << gui_->err();
  }

  Palette p_;
  Geometry g_;
  std::optional<tamsel::testing::ProgramProcess> gui_;
  std::optional<std::pair<int, int>> button_;
};

class PageWindowThemes : public PageWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(PageWindowThemes, AFixtureSessionIsOpenedAndATakeIsSignedFromTheWindow) {
  const std::string theme_id = GetParam();
  TempDir music;
  testing::FixtureSession session(music.path());
  session.tear_tail();
  ASSERT_EQ(core::store::open_project(session.folder)->entries.size(), 7u);
  ASSERT_NO_FATAL_FAILURE(start_on_page(theme_id, session.folder));
  const Palette& p = p_;
  const auto g = std::optional<Geometry>(g_);
  const auto& button = button_;
  std::optional<Shot> shot;
  shot = testing::screenshot(display_.name(), work_.path(), keep("session-page-" + theme_id));
  ASSERT_TRUE(shot.has_value());
  const int column = g->x + kRowsLeft + 2;
  // The opened session's cut-off last line shows as the repaired-save notice above the newest take.
  const auto before = squares(*shot, column, button->second + 40, g->y + 748 - 24, p);
  ASSERT_GE(before.size(), 2u);
  EXPECT_EQ(before[0].first, Square::Notice);
  EXPECT_EQ(before[1].first, Square::Take);
  EXPECT_TRUE(near(shot->at(g->x + 700, g->y + 6), p.header));
  EXPECT_TRUE(near(shot->at(g->x + 120, g->y + 300), p.sidebar));
  // The take form card's fill, inside its left margin at the height of its button.
  EXPECT_TRUE(near(shot->at(g->x + kRowsLeft + 10, button->second), p.actionbar, 3)) << "the take form card";

  // Describe the take and sign it.
  click_at(g->x + kRowsLeft + 26 + 60, button->second);
  std::this_thread::sleep_for(300ms);
  (void)process::run("xdotool", {"type", "--delay", "20", "late-night vocal comp"});
  std::this_thread::sleep_for(300ms);
  click_at(button->first, button->second);

  core::OpenedProject after;
  for (int attempt = 0; attempt < 150; ++attempt) {
    std::this_thread::sleep_for(200ms);
    auto opened = core::store::open_project(session.folder);
    if (opened && opened->entries.size() == 8) {
      after = std::move(opened).value();
      break;
    }
  }
  ASSERT_EQ(after.entries.size(), 8u) << gui_->err();
  EXPECT_FALSE(after.torn_tail.has_value()) << "the take cut the incomplete line off first";
  EXPECT_EQ(after.entries.back().event_type, core::EventType::ManualCheckpoint);
  EXPECT_EQ(after.entries.back().notes, std::optional<std::string>("late-night vocal comp"));

  // The page still shows the repair, now above the new take.
  std::vector<std::pair<Square, int>> found;
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::this_thread::sleep_for(200ms);
    shot = testing::screenshot(display_.name(), work_.path(), keep("session-page-signed-" + theme_id));
    ASSERT_TRUE(shot.has_value());
    found = squares(*shot, column, button->second + 40, g->y + 748 - 24, p);
    if (found.size() >= 2 && found[0].first == Square::Notice) break;
  }
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0].first, Square::Notice);
  EXPECT_EQ(found[1].first, Square::Take);
}

INSTANTIATE_TEST_SUITE_P(TwoThemes, PageWindowThemes, ::testing::Values("tape-room", "studio-white"),
                         [](const auto& param) {
                           std::string name = param.param;
                           for (auto& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST_F(PageWindow, ASessionWithoutTakesAndThenWithItsFolderGone) {
  TempDir music;
  const fs::path folder = music.path() / "First Song";
  testing::write_aged(folder / "song.rpp", "<REAPER_PROJECT>");
  ASSERT_TRUE(
      core::store::init_project(tamsel::testing::keyring(), folder, "Ada", std::string("First Song"), false)
          .ok());
  ASSERT_NO_FATAL_FAILURE(start_on_page("tape-room", folder));
  auto shot = testing::screenshot(display_.name(), work_.path(), keep("session-page-no-takes"));
  ASSERT_TRUE(shot.has_value());
  EXPECT_TRUE(squares(*shot, g_.x + kRowsLeft + 2, button_->second + 40, g_.y + 748 - 24, p_).empty())
      << "no history rows";
  // "TAKE 00" of the placeholder, in accent, under the heading.
  bool kicker = false;
  for (int y = button_->second + 60; y < button_->second + 140 && !kicker; ++y) {
    for (int x = g_.x + kRowsLeft; x < g_.x + kRowsLeft + 80 && !kicker; ++x) {
      kicker = near(shot->at(x, y), p_.accent, 40);
    }
  }
  EXPECT_TRUE(kicker) << "the placeholder";

  // The folder goes away while the page is shown: the page says it cannot find it.
  fs::rename(folder, music.path() / "First Song (moved)");
  bool bar = false;
  for (int attempt = 0; attempt < 50 && !bar; ++attempt) {
    std::this_thread::sleep_for(200ms);
    shot = testing::screenshot(display_.name(), work_.path(), keep("session-page-folder-gone"));
    ASSERT_TRUE(shot.has_value());
    // The card's bar: 3 px of warn down its left edge.
    int run = 0;
    for (int y = g_.y + 150; y < g_.y + 400 && run < 30; ++y) {
      run = near(shot->at(g_.x + kRowsLeft + 1, y), p_.warn, 3) ? run + 1 : 0;
    }
    bar = run >= 30;
  }
  EXPECT_TRUE(bar) << "the missing folder's card";
}

// A session of three takes in `folder` whose second take's note was edited in place: its hash no
// longer matches.
void forged_session(const fs::path& folder) {
  testing::write_aged(folder / "song.rpp", "<REAPER_PROJECT>");
  ASSERT_TRUE(
      core::store::init_project(tamsel::testing::keyring(), folder, "Ada", std::string("Forged"), false)
          .ok());
  for (const char* note : {"one", "two", "three"}) {
    testing::record(folder, {folder / "song.rpp"}, core::EventType::ManualCheckpoint, std::string(note),
                    false);
  }
  const fs::path ledger = core::store::open_project(folder)->paths.ledger_path;
  std::string text = tamsel::testing::read_file(ledger);
  text.replace(text.find("\"two\""), 5, "\"2wo\"");
  write_file(ledger, text);
}

// How many rows in a row, from the top of the page to the sign button, the left edge of the rows'
// column shows in `warn`: a card's 3 px bar.
int warn_bar(const Shot& shot, const Geometry& g, int bottom, const Palette& p) {
  int bar = 0;
  for (int y = g.y + 120; y < bottom && bar < 20; ++y) {
    bar = near(shot.at(g.x + kRowsLeft + 1, y), p.warn, 3) ? bar + 1 : 0;
  }
  return bar;
}

TEST_F(PageWindow, AForgedHistoryKeepsItsProblemOnShowAndSignThisTakeOff) {
  TempDir music;
  const fs::path folder = music.path() / "Forged";
  ASSERT_NO_FATAL_FAILURE(forged_session(folder));
  ASSERT_NO_FATAL_FAILURE(start_on_page("tape-room", folder, true, true));

  // The problem's card (3 px of warn down its left edge) and the button drawn faded.
  auto shot = testing::screenshot(display_.name(), work_.path(), keep("session-page-forged-history"));
  ASSERT_TRUE(shot.has_value());
  EXPECT_GE(warn_bar(*shot, g_, button_->second, p_), 20) << "the problem's card above the take form";
  int lit = 0;
  for (int y = button_->second - 14; y < button_->second + 14; ++y) {
    for (int x = button_->first - 40; x < button_->first + 40; ++x) lit += near(shot->at(x, y), p_.accent, 3);
  }
  EXPECT_EQ(lit, 0) << "a button that is off is drawn faded, never in the accent of one that is on";

  // Its hover text says why; a click signs nothing.
  (void)process::run("xdotool",
                     {"mousemove", std::to_string(button_->first), std::to_string(button_->second)});
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(testing::screenshot(display_.name(), work_.path(), keep("session-page-forged-history-hover")));
  click_at(button_->first, button_->second);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(core::store::open_project(folder)->entries.size(), 3u);
  testing::forget_keys(folder);
}

// Put on the list through "Open existing", whose outcome stays on show, the forged session's page
// has its problem card and its sign button off all the same.
TEST_F(PageWindow, AForgedHistoryOpenedThroughOpenExistingShowsItsProblem) {
  TempDir music;
  const fs::path folder = music.path() / "Forged";
  ASSERT_NO_FATAL_FAILURE(forged_session(folder));
  ASSERT_TRUE(core::registry::remove_project(core::store::open_project(folder)->manifest.work_id).ok());
  ASSERT_NO_FATAL_FAILURE(start_on_page("tape-room", folder, false, true));
  auto shot = testing::screenshot(display_.name(), work_.path(), keep("session-page-forged-open-existing"));
  ASSERT_TRUE(shot.has_value());
  EXPECT_GE(warn_bar(*shot, g_, button_->second, p_), 20) << "the problem's card above the take form";
  click_at(button_->first, button_->second);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(core::store::open_project(folder)->entries.size(), 3u);
  testing::forget_keys(folder);
}

// Entry #1's note edited (nothing recomputed): the check vouches for no signer. The header still
// shows the key state at its right ("Key on this machine ·" and the key, in the success colour), and
// the facts row names a signer after "Signed by" (the row's first separator stands well past where
// "Signed by " alone would end it).
TEST_F(PageWindow, AFirstEntryEditedKeepsTheKeyStateAndNamesTheSigner) {
  TempDir music;
  const fs::path folder = music.path() / "Forged";
  ASSERT_NO_FATAL_FAILURE(forged_session(folder));
  const fs::path ledger = core::store::open_project_head(folder)->paths.ledger_path;
  std::string text = tamsel::testing::read_file(ledger);
  text.replace(text.find("\"one\""), 5, "\"0ne\"");
  write_file(ledger, text);
  ASSERT_NO_FATAL_FAILURE(start_on_page("tape-room", folder, true, true));
  // The pointer off the side panel's row, whose hover text would cover the facts row.
  (void)process::run("xdotool", {"mousemove", std::to_string(g_.x + 600), std::to_string(g_.y + 30)});
  auto key_state = [&](const Shot& s) {
    int lit = 0;
    for (int y = 20; y < 44; ++y) {
      for (int x = 560; x < 930; ++x) lit += near(s.at(g_.x + x, g_.y + y), p_.success, 24) ? 1 : 0;
    }
    return lit > 20;
  };
  std::optional<Shot> shot;
  for (int attempt = 0; attempt < 100; ++attempt) {
    shot = testing::screenshot(display_.name(), work_.path(), keep("session-page-first-entry-edited"));
    ASSERT_TRUE(shot.has_value());
    if (key_state(*shot)) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(key_state(*shot)) << "the key state in the header";
  // The facts row: the first separator (a dim line 12 px tall, at most 2 px wide) after "Signed by …".
  std::optional<int> first_separator;
  for (int y = g_.y + 120; y < g_.y + 220 && !first_separator; ++y) {
    for (int x = g_.x + kRowsLeft; x < g_.x + kRowsLeft + 300 && !first_separator; ++x) {
      // A thin line standing alone: the ground on either side of it all the way down.
      auto line_at = [&](int dy) {
        const Color c = shot->at(x, y + dy);
        const int lift = c.r - p_.ground.r;
        return lift >= 10 && lift <= 80 && near(shot->at(x - 2, y + dy), p_.ground, 3) &&
               near(shot->at(x + 3, y + dy), p_.ground, 3);
      };
      int run = 0;
      while (run < 12 && line_at(run)) ++run;
      if (run >= 9) first_separator = x - g_.x - kRowsLeft;
    }
  }
  ASSERT_TRUE(first_separator.has_value()) << "the facts row";
  EXPECT_GT(*first_separator, 100) << "a name after \"Signed by\"";
  testing::forget_keys(folder);
}

// "Open existing" on a folder the list names as one session while its pointer names another: the
// page's card says that the folder holds another session (its 3 px warn bar), and no outcome line
// in the success colour says that a project opened.
TEST_F(PageWindow, OpenExistingOnAFolderOfAnotherSessionShowsNoSuccess) {
  TempDir music;
  const fs::path a = music.path() / "Session A";
  const fs::path b = music.path() / "Session B";
  for (const auto& folder : {a, b}) {
    testing::write_aged(folder / "song.rpp", "<REAPER_PROJECT>");
    ASSERT_TRUE(core::store::init_project(tamsel::testing::keyring(), folder, "Ada",
                                          folder.filename().string(), false)
                    .ok());
  }
  fs::copy_file(b / ".tamsel", a / ".tamsel", fs::copy_options::overwrite_existing);
  const std::string listed = tamsel::testing::read_file(core::registry::registry_path().value());
  ASSERT_NO_FATAL_FAILURE(start_in("tape-room", a));
  ASSERT_NO_FATAL_FAILURE(open_existing());
  auto card = [&](const Shot& s) {
    int run = 0;
    for (int y = g_.y + 100; y < g_.y + 400 && run < 30; ++y) {
      run = near(s.at(g_.x + kRowsLeft + 1, y), p_.warn, 3) ? run + 1 : 0;
    }
    return run >= 30;
  };
  auto success = [&](const Shot& s) {
    for (int y = g_.y + 64; y < g_.y + 110; ++y) {
      for (int x = g_.x + 244; x < g_.x + 1072; ++x) {
        if (near(s.at(x, y), p_.success, 24)) return true;
      }
    }
    return false;
  };
  std::optional<Shot> shot;
  for (int attempt = 0; attempt < 150; ++attempt) {
    shot = testing::screenshot(display_.name(), work_.path(), keep("open-existing-another-session"));
    ASSERT_TRUE(shot.has_value());
    if (card(*shot)) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(card(*shot)) << "the card of a folder that holds another session";
  EXPECT_FALSE(success(*shot)) << "no \"Project opened.\"";
  EXPECT_EQ(tamsel::testing::read_file(core::registry::registry_path().value()), listed) << "nothing added";
  testing::forget_keys(a);
  testing::forget_keys(b);
}

}  // namespace
}  // namespace tamsel::gui
