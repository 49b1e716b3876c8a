// The session page: what its status strip and header say, how it follows its session's files, and
// the page driven headless through whole frames of the application against a real store and the
// real keyring: a take is described and signed with the pointer and the keyboard and its row appears
// at the top of the history.
#include "features/session_page/session_page.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <csignal>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "dialog_driver.hpp"
#include "features/session_page/moved_folder.hpp"
#include "features/session_page/session_header.hpp"
#include "features/session_page/session_page_view.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/routing.hpp"
#include "tamsel/gui/model/session_history.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/gui/views/widgets.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::session_page {
namespace {

namespace fs = std::filesystem;
using gui::testing::AppHarness;
using tamsel::testing::TempDir;

// The strip is worked out from the job state and the palette alone, so no frame is drawn here. A
// real job covers the running half; for the outcome half the job fields are set by hand, one table
// row at a time.
TEST(StatusStrip, ShowsTheRunningOperationElseThePagesOutcome) {
  AppHarness h;
  GuiApp app = h.bare_app();
  const Palette& p = app.palette;
  EXPECT_FALSE(status_strip(app.jobs, app.palette).has_value()) << "nothing to report";

  // Running: a kind the page knows shows its texts; none shows nothing, though the page is busy.
  std::atomic<bool> release{false};
  // The job spins until `release` is set, which holds the operation in its running state for as
  // long as the checks below need. The lambda captures `release` by reference, so the job has to
  // end before this test returns; finish_job below sees to that.
  ASSERT_TRUE(start_job(app.jobs, operation::rename, NoticePlace::Page, "rename", [&] {
    while (!release.load()) std::this_thread::yield();
    return Result<std::string>(std::string("B"));
  }));
  EXPECT_EQ(status_strip(app.jobs, app.palette),
            (StatusCard{p.accent, CardIcon::Spinner, "Renaming\u2026",
                        "updating the session's name (you can keep working)",
                        "Runs in the background; the app never blocks."}));
  // Only the reported kind changes here; the job itself is still spinning. This shows that the
  // strip goes by `pending` and not by whether some work is under way. The kind is put back before
  // the release, so that the job is finished under the kind it was started with.
  app.jobs.pending = JobKind::None;
  EXPECT_FALSE(status_strip(app.jobs, app.palette).has_value());
  app.jobs.pending = JobKind::Rename;
  release = true;
  ASSERT_TRUE(AppHarness::finish_job(app));

  // Each case gives the state a finished operation leaves and the card expected from it. On
  // success the second line depends on the kind: SignTake has one, Rename and None leave it empty.
  // On failure it is the same hover hint for the kinds tried here, even when the outcome has no
  // report, as in "no key". With `on_page` false there is no card, although an outcome is set.
  struct Case {
    const char* name;
    JobKind finished;
    bool on_page;
    std::optional<Outcome> outcome;
    std::optional<StatusCard> card;
  };
  const Case cases[] = {
      {"a take signed", JobKind::SignTake, true,
       Outcome{"Saved and signed as ledger entry 1.", true, "Saved 1 file(s)."},
       StatusCard{p.accent, CardIcon::Check, "Saved and signed as ledger entry 1.",
                  "Signed with the key on this machine.", "Saved 1 file(s)."}},
      {"a kind without an after-success line", JobKind::Rename, true,
       Outcome{"Renamed to \u201cB\u201d.", true, {}},
       StatusCard{p.accent, CardIcon::Check, "Renamed to \u201cB\u201d.", "", ""}},
      {"a notice of no operation", JobKind::None, true, Outcome{"Project opened.", true, {}},
       StatusCard{p.accent, CardIcon::Check, "Project opened.", "", ""}},
      {"a failure with its report", JobKind::CheckHistory, true,
       Outcome{"Problem found at save #2: broken", false, "Verification FAILED after 1 entries"},
       StatusCard{p.warn, CardIcon::Warning, "Problem found at save #2: broken", "Hover for the full report.",
                  "Verification FAILED after 1 entries"}},
      {"a failure without one", JobKind::SignTake, true, Outcome{"no key", false, {}},
       StatusCard{p.warn, CardIcon::Warning, "no key", "Hover for the full report.", ""}},
      {"an outcome of another screen", JobKind::ToggleWatcher, false,
       Outcome{"Background watcher turned on.", true, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // No job is started for these cases. Nothing is pending after finish_job, so the outcome is
    // what the strip falls back to.
    app.jobs.finished = c.finished;
    app.jobs.outcome_on_page = c.on_page;
    app.jobs.outcome = c.outcome;
    EXPECT_EQ(status_strip(app.jobs, app.palette), c.card) << c.name;
  }
  // The folder goes into the second line and the reason it could not be opened into the hover
  // text, so the path is readable without pointing at the card.
  EXPECT_EQ(missing_folder_card(p, "/music/gone", "no .tamsel pointer file found"),
            (StatusCard{p.warn, CardIcon::Warning, "Can't find this session's folder.",
                        "/music/gone (the drive may be unplugged)", "no .tamsel pointer file found"}));
}

TEST(SessionHeader, NamesSignersTakesAgeAndWatching) {
  // The labels show local dates, so the zone is pinned to make the expected texts independent of
  // the machine. The C library caches the zone, which is why tzset has to follow the change of TZ.
  tamsel::testing::ScopedEnv tz("TZ", "Europe/Berlin");
  ::tzset();
  core::WorkManifest m;
  // Repeated names are listed once, at their first place: the second "Ana" and the second empty
  // name are dropped. An empty name still counts as a name, which gives the bare gap in "Ben, ,
  // Cy".
  for (const char* name : {"Ana", "Ben", "Ana", "", "Cy", ""}) {
    core::Contributor c;
    c.display_name = name;
    m.contributors.push_back(c);
  }
  EXPECT_EQ(signed_by(m), "Signed by Ana, Ben, , Cy");
  m.contributors.resize(1);
  EXPECT_EQ(signed_by(m), "Signed by Ana");

  EXPECT_EQ(takes_label(0), "0 takes");
  EXPECT_EQ(takes_label(1), "1 take");
  EXPECT_EQ(takes_label(2), "2 takes");
  // Berlin is one hour ahead of UTC in early March, so 23:30 on the 4th is 00:30 on the 5th. A
  // label cut straight from the stored text would show the wrong day.
  EXPECT_EQ(since_label("2026-03-04T23:30:00Z"), "since 5 Mar 2026") << "the local date";
  EXPECT_EQ(since_hover("2026-03-04T23:30:00Z"), "Exact: 5 Mar 2026, 00:30");
  // Text that does not parse as a time is passed through unchanged instead of being dropped or
  // failing.
  EXPECT_EQ(since_label("last spring"), "since last spring");
  // An unknown watching state gives no label at all, which keeps it apart from a known "not
  // watched".
  EXPECT_EQ(watched_label(std::nullopt), std::nullopt);
  EXPECT_EQ(watched_label(true), std::optional<std::string_view>("watched automatically"));
  EXPECT_EQ(watched_label(false), std::optional<std::string_view>("not watched automatically"));
  EXPECT_EQ(name_hover("w-1"), "Internal project ID: w-1");
  // The button needs both a false first argument and a nonzero second one; each of the two lines
  // below breaks just one of these conditions.
  EXPECT_TRUE(evidence_pack_enabled(false, 1));
  EXPECT_FALSE(evidence_pack_enabled(true, 1));
  EXPECT_FALSE(evidence_pack_enabled(false, 0));
}

// The status has two levels of not knowing: no status at all while there is no session or no
// contributor to name, and KeyState::Unknown once there is a signer but `has_key` is still empty.
TEST(SessionHeader, TheKeyIsUnknownUntilTheKeyCheckAnswers) {
  AppHarness h;
  GuiApp app = h.bare_app();
  EXPECT_EQ(key_status(shown_session(app)), std::nullopt) << "no session opened";
  core::OpenedProject project;
  show_opened_project(app, "/music/a", project);
  EXPECT_EQ(key_status(shown_session(app)), std::nullopt) << "no contributor";
  for (const char* name : {"Ana", "Ben"}) {
    core::Contributor c;
    c.display_name = name;
    project.manifest.contributors.push_back(c);
  }
  // The same folder is shown again, now with two contributors. The later one, Ben, is the signer
  // whose key is asked about.
  show_opened_project(app, "/music/a", project);
  struct Case {
    std::optional<bool> has_key;
    KeyState state;
    std::string label;
  };
  // The first two labels end in a middle dot because more text follows them in the header; "Key
  // missing" stands alone.
  const Case cases[] = {{std::nullopt, KeyState::Unknown, "Checking for the key\u2026 \u00b7"},
                        {true, KeyState::OnThisMachine, "Key on this machine \u00b7"},
                        {false, KeyState::Missing, "Key missing"}};
  for (const auto& c : cases) {
    app.has_key = c.has_key;
    const auto status = key_status(shown_session(app));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->state, c.state);
    EXPECT_EQ(status->label, c.label);
    EXPECT_EQ(status->signer, "Ben") << "the last contributor";
  }
  // `has_key` is still false from the last case of the loop, so this hover text belongs to the
  // missing state.
  EXPECT_EQ(key_status(shown_session(app))->hover, "No signing key for Ben");
}

TEST(SessionPage, TheRegistryAndTheDialogFlagsDecideWhatCanBeShown) {
  // Two entries share the path /music/b, so the lookup has to settle on one: the first in registry
  // order, w-2. Paths are compared as plain text, and a trailing slash is enough to miss.
  const std::vector<core::RegistryEntry> entries{{"w-1", "/music/a", std::nullopt, ""},
                                                 {"w-2", "/music/b", std::nullopt, ""},
                                                 {"w-3", "/music/b", std::nullopt, ""}};
  EXPECT_EQ(registered_work_id(entries, "/music/b"), std::optional<std::string>("w-2"));
  EXPECT_EQ(registered_work_id(entries, "/music/b/"), std::nullopt) << "byte for byte";
  EXPECT_EQ(registered_work_id({}, "/music/a"), std::nullopt);

  AppHarness h;
  GuiApp app = h.bare_app();
  app.storage_dialogs.remove_copies_open = true;
  app.pack.pack_open = true;
  app.pack.pack_take_id = "e-1";
  // Flags that ask for a dialog without the data it shows are cleared, and the chosen take goes
  // with the pack flag. A flag left set would let the dialog open by itself later, once the data
  // arrives.
  settle_dialog_flags(app.storage_dialogs, app.pack, shown_session(app));
  EXPECT_FALSE(app.storage_dialogs.remove_copies_open) << "no storage check answer";
  EXPECT_FALSE(app.pack.pack_open) << "no open session";
  EXPECT_FALSE(app.pack.pack_take_id.has_value());

  // The counterpart: with an open session holding one blank entry and a storage answer that is
  // present, though empty, the same call leaves both flags as they were.
  core::OpenedProject project;
  project.entries.resize(1);
  show_opened_project(app, "/music/a", project);
  app.storage_dialogs.storage_scan = ops::StorageScan{};
  app.storage_dialogs.remove_copies_open = true;
  app.pack.pack_open = true;
  settle_dialog_flags(app.storage_dialogs, app.pack, shown_session(app));
  EXPECT_TRUE(app.storage_dialogs.remove_copies_open);
  EXPECT_TRUE(app.pack.pack_open);
  EXPECT_EQ(display_name(shown_session(app), "/music/a"), "a") << "no title: the folder's name";
}

TEST(StatusStrip, TheCardKeepsItsWidthAndCutsWhatDoesNotFit) {
  gui::testing::Headless ui;
  const std::string long_text(300, 'x');
  struct Case {
    std::string title;
    std::string second_line;
  };
  const Case cases[] = {{"History looks good.", "Nothing was edited."},
                        {"Problem found at save #1: " + long_text, "Something was edited after the fact."},
                        {"Saved.", long_text},
                        {long_text, ""}};
  // The cases cover a card where both lines fit, one with an overlong title beside a second line,
  // one with an overlong second line and one with an overlong title alone. The width has to be the
  // same in all four.
  for (const auto& c : cases) {
    const StatusCard card{ui.palette.warn, CardIcon::Warning, c.title, c.second_line, "hover"};
    float right = 0;
    ui.frame([&] {
      ImGui::SetNextWindowPos({0, 0});
      // The window is 100 pixels wider than the card on purpose. ImGui drops glyphs that lie
      // outside the clip rectangle, so in a window as narrow as the card an overrun would leave no
      // vertices to find.
      ImGui::SetNextWindowSize({700, 200});
      ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
      ImDrawList* draw = ImGui::GetWindowDrawList();
      // Vertices added after this point belong to the card. The largest x among them is how far
      // right it painted, whatever the layout claims. They have to be read inside the frame, since
      // the draw list is rebuilt for the next one.
      const int first = draw->VtxBuffer.Size;
      status_card(ui.palette, 600, card);
      for (int i = first; i < draw->VtxBuffer.Size; ++i) right = std::max(right, draw->VtxBuffer[i].pos.x);
      ImGui::End();
    });
    const auto& rect = last_page_layout().status_card;
    ASSERT_TRUE(rect.has_value());
    EXPECT_FLOAT_EQ(rect->max.x - rect->min.x, 600) << c.title.substr(0, 30);
    EXPECT_LE(right, rect->max.x) << "nothing is painted past the card: " << c.title.substr(0, 30);
  }
}

// A failed operation whose title is cut keeps "Hover for the full report." on the card, whole,
// right after the cut title and inside the card's right margin.
TEST(StatusStrip, ACutTitleKeepsItsSecondLineOnTheCard) {
  gui::testing::Headless ui;
  const std::string title = "failed to sign the take: " + std::string(40, 'w') + " could not be read";
  for (const float width : {600.0f, 900.0f}) {
    const StatusCard card{ui.palette.warn, CardIcon::Warning, title, "Hover for the full report.", ""};
    // Cleared before each width, so that rectangles and flags left by an earlier drawing cannot
    // pass for those of this one.
    page_layout() = PageLayout{};
    ui.frame([&] {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({1000, 200});
      ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
      status_card(ui.palette, width, card);
      ImGui::End();
    });
    const PageLayout& drawn = last_page_layout();
    ASSERT_TRUE(drawn.status_card && drawn.status_title && drawn.status_second_line) << width;
    EXPECT_TRUE(drawn.status_title_cut) << width;
    EXPECT_FALSE(drawn.status_second_line_cut) << "the second line stays whole at " << width;
    ImFont* body = text_style_font(TextStyle::Body);
    // The width of the second line with no limit and no wrapping. If the drawn rectangle is
    // exactly this wide, nothing was cut from it, which checks the cut flag independently.
    const float whole = body->CalcTextSizeA(body->FontSize, FLT_MAX, 0, card.second_line.c_str()).x;
    EXPECT_FLOAT_EQ(drawn.status_second_line->max.x - drawn.status_second_line->min.x, whole);
    EXPECT_FLOAT_EQ(drawn.status_second_line->min.x,
                    drawn.status_title->max.x + ImGui::GetStyle().ItemSpacing.x)
        << "right after the cut title";
    EXPECT_LE(drawn.status_second_line->max.x, drawn.status_card->max.x - 14) << "inside the right margin";
  }
}

TEST(CutLines, ALineCutToItsWidthNeverSplitsACharacter) {
  gui::testing::Headless ui;
  ImFont* body = text_style_font(TextStyle::Body);
  // The notes mix characters of one to four bytes: plain letters, accented ones of two bytes,
  // dashes and kana of three, and emoji of four. A cut at an arbitrary byte would therefore often
  // leave invalid UTF-8.
  const std::string notes[] = {
      "re-cut the bassline, added harmonies",
      "\u00e9t\u00e9 \u2014 \u201cvoix\u201d \u00e0 la fin \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
      "\u6f22\u5b57\u306e\u30e1\u30e2 \U0001F3B8\U0001F3B8 guitar",
  };
  for (const auto& note : notes) {
    std::size_t previous = 0;
    // Half-pixel steps reach widths that fall inside a glyph as well as between two. Lengths are
    // in bytes: in the accented note the shown length should jump from 0 to 2 and never stop at 1,
    // because its first letter takes two bytes.
    for (float width = 0; width < 600; width += 0.5f) {
      const std::size_t shown = widgets::shown_length(body, note, width);
      ASSERT_TRUE(core::utf8::is_valid(std::string_view(note).substr(0, shown))) << note << " at " << width;
      ASSERT_GE(shown, previous) << "a wider line shows no less";
      previous = shown;
    }
    EXPECT_EQ(previous, note.size()) << "the whole line once it fits";
  }
}

// ---- the page as a whole, headless

class Page : public ::testing::Test {
 protected:
  // The body runs after the members are built, so `ui_` is already there when the display size is
  // set. A test that needs a smaller window overrides the size before its first frame.
  Page() {
    // Tall enough to show every row of the fixture's history under the take form.
    ImGui::GetIO().DisplaySize = {1080, 1700};
  }
  void frame() {
    ui_.frame([&] { app::update(app_, {}); });
  }
  // Frames until `done` holds (at most 60 s).
  bool frames_until(const std::function<bool()>& done) {
    return ui_.frames_until([&] { app::update(app_, {}); }, done);
  }
  // Titles come from the layout of the last drawn frame, top row first. A change in the session
  // therefore shows here only after a frame has painted it.
  std::vector<std::string> row_titles() const {
    std::vector<std::string> titles;
    for (const auto& [rect, title] : last_page_layout().rows) titles.push_back(title);
    return titles;
  }
  // The centre is taken before any frame runs. Callers pass rectangles that live in the page's
  // layout, and the click draws frames that rewrite it, so `r` must not be read afterwards.
  void click(const Rect& r) {
    const ImVec2 c = r.centre();
    ui_.click(c.x, c.y, [&] { app::update(app_, {}); });
  }

  // The order of these members matters: `app_` is made by `h_`, so the harness has to be built
  // before it, and members are destroyed in reverse, so the harness also outlives the app.
  AppHarness h_;
  gui::testing::Headless ui_;
  TempDir music_;
  GuiApp app_ = h_.bare_app();
};

TEST_F(Page, ATakeIsDescribedAndSignedAndItsRowAppearsAtTheTop) {
  gui::testing::FixtureSession session(music_.path());
  const std::string folder = session.folder.string();
  app_.route = Route::session(folder);
  // One frame is enough to start the reading but not to wait for it, so the page must be in its
  // Reading view right after.
  frame();
  EXPECT_EQ(page_view(shown_session(app_), folder), PageView::Reading)
      << "read away from the window's thread";
  // Opening also starts a check of the history. Waiting for `busy` to clear as well lets that
  // check end, so its outcome can be compared and the sign button is usable.
  ASSERT_TRUE(
      frames_until([&] { return page_view(shown_session(app_), folder) == PageView::Open && !app_.busy(); }));
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_EQ(app_.jobs.outcome->text, "History looks good: 7 save(s) verified.");
  // The key check answers separately from the history check, so it needs a wait of its own even
  // when the app is no longer busy.
  ASSERT_TRUE(frames_until([&] { return app_.has_key.has_value(); }));
  EXPECT_EQ(app_.has_key, true);

  // Newest first, the reverse of the ledger's order. The seven rows match the seven saves the
  // check has just verified, since events such as a new key or a move are entries too.
  const std::vector<std::string> before{"Take 4 signed",    "Started a new key after a loss",
                                        "Settings changed", "Moved to a new machine",
                                        "Take 3 signed",    "Take 2 signed",
                                        "Take 1 signed"};
  EXPECT_EQ(row_titles(), before);
  EXPECT_EQ(last_page_layout().chips, (std::vector<std::string>{"mix.wav", "song.rpp"}));

  // Type a description into the field and sign.
  const PageLayout layout = last_page_layout();
  ASSERT_TRUE(layout.description && layout.sign_button);
  click(*layout.description);
  // The click gave the field the keyboard focus. Queued characters reach it only when the next
  // frame is processed, hence the frame before the text is compared.
  ImGui::GetIO().AddInputCharactersUTF8("late-night vocal comp");
  frame();
  EXPECT_EQ(app_.page.take_description, "late-night vocal comp");
  click(*layout.sign_button);
  EXPECT_EQ(app_.jobs.pending, JobKind::SignTake);
  ASSERT_TRUE(status_strip(app_.jobs, app_.palette).has_value());
  EXPECT_EQ(status_strip(app_.jobs, app_.palette)->title, "Signing this take\u2026");

  // Both conditions are needed. The job can be over before the session has been read again, and
  // only that second reading brings the eighth row.
  ASSERT_TRUE(frames_until([&] { return !app_.busy() && row_titles().size() == 8; }));
  ASSERT_TRUE(app_.jobs.outcome && app_.jobs.outcome->ok) << app_.jobs.outcome->text;
  EXPECT_EQ(row_titles().front(), "Take 5 signed");
  EXPECT_EQ(app_.page.take_description, "");
  // Read from disk again, so this proves what was stored and not just what the page shows. In the
  // ledger the new take is last, while on the page it is first.
  const auto project = core::store::open_project(session.folder);
  ASSERT_EQ(project->entries.size(), 8u);
  EXPECT_EQ(project->entries.back().notes, std::optional<std::string>("late-night vocal comp"));
  EXPECT_EQ(project->entries.back().event_type, core::EventType::ManualCheckpoint);
}

TEST_F(Page, NewAudioIsOfferedInItsDialogAndTheFormBelongsToItsSession) {
  gui::testing::FixtureSession session(music_.path());
  const std::string folder = session.folder.string();
  app_.route = Route::session(folder);
  ASSERT_TRUE(
      frames_until([&] { return page_view(shown_session(app_), folder) == PageView::Open && !app_.busy(); }));
  // Bounced after the last take.
  tamsel::testing::write_file(session.folder / "vox.wav", "RIFF vox");

  // Set straight into the page's state, since typing is covered by the test above. Clicking the
  // button now meets an audio file the session has not seen, so the dialog opens in place of a
  // job.
  app_.page.take_description = "with vox";
  click(*last_page_layout().sign_button);
  EXPECT_FALSE(app_.busy()) << "nothing is signed before the choice";
  ASSERT_TRUE(app_.audio_choice.new_audio_open);
  frame();
  ASSERT_TRUE(gui::testing::window_shown("##audio_choice"));
  // Index 0 picks the signing button out of the dialog's two labels. The count in the label has to
  // match the one new file, vox.wav.
  const ImVec2 sign =
      gui::testing::action_button("##audio_choice", {{"Sign this take + 1 audio file"}, {"Cancel"}}, 0);
  ui_.click(sign.x, sign.y, [&] { app::update(app_, {}); });
  EXPECT_EQ(app_.jobs.pending, JobKind::SignTake);
  ASSERT_TRUE(frames_until([&] { return !app_.busy() && row_titles().size() == 8; }));
  ASSERT_TRUE(app_.jobs.outcome && app_.jobs.outcome->ok) << app_.jobs.outcome->text;
  EXPECT_FALSE(gui::testing::window_shown("##audio_choice"));
  EXPECT_EQ(row_titles().front(), "Take 5 signed");
  EXPECT_EQ(app_.page.take_description, "");
  const core::LedgerEntry take = core::store::open_project(session.folder)->entries.back();
  EXPECT_EQ(take.notes, std::optional<std::string>("with vox"));
  ASSERT_FALSE(take.content_refs.empty());
  // The new file is the last reference of the take, and its path is stored relative to the session
  // folder.
  EXPECT_EQ(take.content_refs.back().storage.local_path, "vox.wav");

  // What is typed for one session is not carried to another.
  app_.page.take_description = "for this song only";
  gui::testing::FixtureSession other(music_.path(), "Other Song");
  app_.route = Route::session(other.folder.string());
  ASSERT_TRUE(frames_until([&] {
    return page_view(shown_session(app_), other.folder.string()) == PageView::Open && !app_.busy();
  }));
  EXPECT_EQ(app_.page.take_description, "");
}

TEST_F(Page, ACutOffLastLineShowsTheRepairedSaveRowFromOpeningOnAndAfterTheTakeThatRepairsIt) {
  gui::testing::FixtureSession session(music_.path());
  // The ledger is cut before the page opens it, so the damage is found while reading. Seven whole
  // lines remain and the broken one is the eighth, which is where the line number below comes
  // from.
  session.tear_tail();
  const std::string folder = session.folder.string();
  app_.route = Route::session(folder);
  ASSERT_TRUE(
      frames_until([&] { return page_view(shown_session(app_), folder) == PageView::Open && !app_.busy(); }));
  // The opened session reports its incomplete last line: the notice stands above the newest row.
  ASSERT_EQ(row_titles().size(), 8u);
  EXPECT_EQ(row_titles()[0], "Repaired an interrupted save");
  EXPECT_EQ(row_titles()[1], "Take 4 signed");
  ASSERT_TRUE(app_.opened_project()->torn_tail.has_value());
  EXPECT_EQ(app_.opened_project()->torn_tail->line_number, 8u);

  // The take that repairs the ledger keeps the notice, now from its own report.
  click(*last_page_layout().sign_button);
  // Nine rows are eight entries plus the notice; before the take it was seven plus the notice. The
  // notice is a row of the page only and is not stored as an entry.
  ASSERT_TRUE(frames_until([&] { return !app_.busy() && row_titles().size() == 9; }));
  EXPECT_EQ(row_titles()[0], "Repaired an interrupted save");
  EXPECT_EQ(row_titles()[1], "Take 5 signed");
  ASSERT_TRUE(app_.page.repaired_save.has_value());
  EXPECT_EQ(app_.page.repaired_save->cut.line_number, 8u);
  // Neither the disk nor the session read again reports a cut line any more, so the row still on
  // the page can only come from `repaired_save`.
  EXPECT_FALSE(core::store::open_project(session.folder)->torn_tail.has_value());
  EXPECT_FALSE(app_.opened_project()->torn_tail.has_value());

  // Another session opened: its page shows nothing of this one's repair.
  gui::testing::FixtureSession other(music_.path(), "Other Song");
  app_.route = Route::session(other.folder.string());
  ASSERT_TRUE(frames_until([&] {
    return page_view(shown_session(app_), other.folder.string()) == PageView::Open && !app_.busy();
  }));
  EXPECT_EQ(row_titles().front(), "Take 4 signed");
  EXPECT_FALSE(app_.page.repaired_save.has_value());
}

// The notice's cut line: the opened session's own report first, else a take's repair of that same
// session; nothing of another session's repair.
TEST(RepairedSaveNotice, TheOpenedSessionsReportComesFirstAndATakesRepairAddsToIt) {
  // The two reports have different line numbers and messages, so a result shows which source it
  // came from.
  const core::TornTail opened{8, "EOF while parsing an object"};
  const core::TornTail taken{5, "EOF while parsing a string"};
  const RepairedSave here{"/music/night", taken};
  const RepairedSave elsewhere{"/music/other", taken};
  struct Case {
    std::optional<core::TornTail> torn;
    std::optional<RepairedSave> repair;
    std::optional<core::TornTail> shown;
  };
  const Case cases[] = {
      {opened, std::nullopt, opened}, {opened, here, opened},        {opened, elsewhere, opened},
      {std::nullopt, here, taken},    {std::nullopt, elsewhere, {}}, {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repaired_save_shown(c.torn, c.repair, "/music/night"), c.shown);
  }
  const Palette p = theme::resolve_palette(theme::builtin_themes(), "tape-room");
  const HistoryRow row = repaired_notice(opened, p);
  EXPECT_EQ(row.title, "Repaired an interrupted save");
  EXPECT_EQ(row.detail, "truncated write at line 8: EOF while parsing an object");
  EXPECT_FALSE(row.subtitle.has_value());
  EXPECT_EQ(row.tint, p.warn);
}

TEST_F(Page, ANewlyOpenedSessionStartsAtTheTopOfItsPage) {
  // Lower than the fixture's usual window, so the page overflows and there is something to scroll.
  ImGui::GetIO().DisplaySize = {1080, 748};
  gui::testing::FixtureSession night(music_.path());
  gui::testing::FixtureSession other(music_.path(), "Other Song");
  // Looks the scrolling area up by part of its name, since ImGui adds the parent's name and an id
  // to a child window. If it is not found the result is -1, which fails the comparisons with 0 and
  // 100 alike.
  auto scroll = [] {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).find("session.scroll") != std::string_view::npos) return w->Scroll.y;
    }
    return -1.0f;
  };
  // The pointer has to be over the page for the wheel to reach it. ImGui clears the wheel value at
  // the end of each frame, so it is set again every time, and the last frame lets the final step
  // take effect before the position is read.
  auto scroll_down = [&] {
    ImGui::GetIO().MousePos = {600, 600};
    for (int i = 0; i < 10; ++i) {
      ImGui::GetIO().MouseWheel = -5;
      frame();
    }
    frame();
  };
  show_session(app_, night.folder.string());
  EXPECT_TRUE(app_.page.scroll_to_top);
  ASSERT_TRUE(frames_until([&] {
    return page_view(shown_session(app_), night.folder.string()) == PageView::Open && !app_.busy();
  }));
  EXPECT_FALSE(app_.page.scroll_to_top) << "the page has scrolled to the top";
  scroll_down();
  ASSERT_GT(scroll(), 100.0f);

  // The same session read again after a take keeps its place.
  const float kept = scroll();
  // Forgetting the opened path makes the page read the same folder again, the way it does after an
  // operation. No request to scroll is made, so the position must be exactly the one from before.
  app_.opened_path.reset();
  app_.reopen_keeps_outcome_for = night.folder.string();
  ASSERT_TRUE(frames_until([&] {
    return page_view(shown_session(app_), night.folder.string()) == PageView::Open && !app_.busy();
  }));
  EXPECT_FALSE(app_.page.scroll_to_top);
  EXPECT_EQ(scroll(), kept);

  // Another session, from the side panel or any other way in: at the top.
  show_session(app_, other.folder.string());
  ASSERT_TRUE(frames_until([&] {
    return page_view(shown_session(app_), other.folder.string()) == PageView::Open && !app_.busy();
  }));
  EXPECT_EQ(scroll(), 0.0f);
  scroll_down();
  ASSERT_GT(scroll(), 100.0f);
  // A result that opens another session's page (a relinked or created one) also starts at the top.
  app_.route = Route::session(night.folder.string());
  app_.opened_path.reset();
  app_.opened.reset();
  app_.reopen_keeps_outcome_for = night.folder.string();
  ASSERT_TRUE(frames_until([&] {
    return page_view(shown_session(app_), night.folder.string()) == PageView::Open && !app_.busy();
  }));
  EXPECT_EQ(scroll(), 0.0f);
  // Back to it after another screen: at the top again.
  scroll_down();
  ASSERT_GT(scroll(), 100.0f);
  app_.route = Route::overview();
  frame();
  show_session(app_, night.folder.string());
  // The session is still loaded, so there is no reading to wait for: the two frames draw the page
  // and let its scroll position settle.
  frame();
  frame();
  EXPECT_EQ(scroll(), 0.0f);
}

TEST_F(Page, TakesSignedElsewhereAppearWithoutAnyAction) {
  gui::testing::FixtureSession session(music_.path());
  const std::string folder = session.folder.string();
  app_.route = Route::session(folder);
  ASSERT_TRUE(
      frames_until([&] { return page_view(shown_session(app_), folder) == PageView::Open && !app_.busy(); }));
  ASSERT_EQ(row_titles().size(), 7u);
  const std::string outcome = app_.jobs.outcome->text;

  // The watcher records a save; the page reads the ledger again on its own.
  gui::testing::write_aged(session.folder / "song.rpp", "<REAPER_PROJECT changed>");
  // The save is recorded straight into the store, past the app, so nothing in the page's own state
  // announces it. Only the page's following of its files can bring the eighth row.
  gui::testing::record(session.folder, {session.folder / "song.rpp"}, core::EventType::SessionSave,
                       std::nullopt, false);
  ASSERT_TRUE(frames_until([&] { return row_titles().size() == 8; }));
  EXPECT_EQ(row_titles().front(), "Take 5 signed");
  EXPECT_FALSE(app_.busy()) << "no check is started";
  EXPECT_EQ(app_.jobs.outcome->text, outcome) << "and the outcome stays";

  // A new title in the manifest is shown at once.
  ASSERT_TRUE(core::store::update_manifest(app_.opened_project()->paths, [](core::WorkManifest& m) {
                m.title = "Night Drive (final)";
                return Status{};
              }).ok());
  ASSERT_TRUE(
      frames_until([&] { return display_name(shown_session(app_), folder) == "Night Drive (final)"; }));
}

// The background watcher as the program runs it, for the store root of the test.
bool watcher_answers() {
  // Asks every 50 ms for up to 20 seconds, because a program just started needs a moment before it
  // answers. A steady clock keeps the limit right if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ops::daemon_client::request_version().ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(Page, WatchingTurnsOnAndOffAndTheWatchersTakesAppearOnThePage) {
  gui::testing::FixtureSession session(music_.path());
  const std::string folder = session.folder.string();
  tamsel::testing::ProgramProcess watcher(fs::path(TAMSEL_BIN_DIR) / "tamsel-daemon", {});
  // Waiting here, before the page is shown, makes sure its first poll finds a running watcher. The
  // answer is then a definite false, not an empty value.
  ASSERT_TRUE(watcher_answers()) << watcher.err();
  app_.route = Route::session(folder);
  ASSERT_TRUE(frames_until([&] {
    return page_view(shown_session(app_), folder) == PageView::Open && !app_.busy() &&
           app_.watcher_polled.has_value();
  }));
  EXPECT_EQ(app_.watcher_polled, false);
  EXPECT_EQ(row_titles().size(), 7u);

  // On: the mode is saved, the watcher rescans and watches the folder.
  click(*last_page_layout().watch_box);
  EXPECT_EQ(app_.jobs.pending, JobKind::SetAutoWatch);
  ASSERT_TRUE(frames_until([&] { return !app_.busy() && app_.watcher_polled.has_value(); }));
  EXPECT_EQ(app_.jobs.outcome, (Outcome{"This folder will be watched automatically.", true, {}}));
  // The box follows once the session is read again.
  ASSERT_TRUE(frames_until([&] { return app_.opened_project()->config.checkpoint_policy.watched(); }));
  // The saved mode alone does not prove that the watcher has acted on it. The test waits for its
  // own output to say so, since a file written before the folder is watched might go unnoticed.
  ASSERT_TRUE(frames_until([&] { return watcher.out().find("for changes to") != std::string::npos; }))
      << watcher.out() << watcher.err();
  // The header's status follows once the watcher has taken the change up.
  ASSERT_TRUE(frames_until([&] { return app_.watcher_polled == true; }));

  // A save in the folder: the watcher signs it and the page shows it, with nothing clicked.
  tamsel::testing::write_file(session.folder / "song.rpp",
                              "<REAPER_PROJECT 0.1 \"6.0\"\n  <TRACK keys>\n>\n");
  ASSERT_TRUE(frames_until([&] { return row_titles().size() == 8; })) << watcher.out() << watcher.err();
  EXPECT_EQ(row_titles().front(), "Take 5 signed");
  // The digests run oldest first, so the newest is at the back while its row is at the front. The
  // type tells the watcher's save apart from a take signed by hand, as both have the same title.
  EXPECT_EQ(app_.page_cache->history.digests.back().event_type, core::EventType::SessionSave);

  // Off again.
  click(*last_page_layout().watch_box);
  ASSERT_TRUE(frames_until([&] { return !app_.busy(); }));
  EXPECT_EQ(app_.jobs.outcome, (Outcome{"Automatic watching turned off for this folder.", true, {}}));
  EXPECT_FALSE(core::store::open_project(session.folder)->config.checkpoint_policy.watched());
  ASSERT_TRUE(frames_until([&] { return app_.watcher_polled == false; }));

  watcher.signal(SIGINT);
  EXPECT_TRUE(watcher.wait(std::chrono::seconds(20)).has_value());
}

TEST_F(Page, TheHeaderAndCardsOpenTheirDialogsAndWaitForARunningOperation) {
  gui::testing::FixtureSession session(music_.path());
  const std::string folder = session.folder.string();
  app_.route = Route::session(folder);
  ASSERT_TRUE(
      frames_until([&] { return page_view(shown_session(app_), folder) == PageView::Open && !app_.busy(); }));
  ASSERT_TRUE(frames_until([&] { return app_.has_key.has_value() && app_.watcher_polled.has_value(); }));

  PageLayout layout = last_page_layout();
  ASSERT_TRUE(layout.pencil && layout.evidence_pack && layout.stop_tracking);
  // Each dialog is closed again before the next click, so that the page lies on top.
  auto close_all = [&] {
    // Clears all four flags in one chained assignment and draws a frame, so the closed dialogs are
    // gone before the next click lands.
    app_.session_dialogs.rename_open = app_.pack.pack_open = app_.session_dialogs.stop_tracking_open =
        app_.key_dialogs.backup_open = false;
    frame();
  };
  click(*layout.pencil);
  EXPECT_TRUE(app_.session_dialogs.rename_open);
  EXPECT_EQ(app_.session_dialogs.rename_text, "Night Drive");
  close_all();
  // A leftover choice from earlier use of the dialog. Opening the dialog from the header must
  // replace it.
  app_.pack.pack_take_id = "an older take";
  click(*layout.evidence_pack);
  EXPECT_TRUE(app_.pack.pack_open);
  EXPECT_NE(app_.pack.pack_take_id, std::optional<std::string>("an older take"))
      << "the dialog starts from the newest take";
  close_all();
  click(*layout.stop_tracking);
  EXPECT_TRUE(app_.session_dialogs.stop_tracking_open);
  close_all();
  ASSERT_EQ(layout.identity_buttons.size(), 4u) << "this computer has the key";
  for (const auto& [action, rect] : layout.identity_buttons) {
    if (action == IdentityAction::BackUp) click(rect);
  }
  EXPECT_TRUE(app_.key_dialogs.backup_open);
  close_all();

  // While an operation runs: no "STOP TRACKING", a disabled form and card; the pencil still works.
  std::atomic<bool> release{false};
  // Held open like the job in the first test. It ends in an error here, which must free the page
  // just as a success does.
  ASSERT_TRUE(start_job(app_.jobs, operation::rename, NoticePlace::Page, "rename", [&] {
    while (!release.load()) std::this_thread::yield();
    return Result<std::string>(Error("stopped"));
  }));
  app_.page = SessionPageState{};
  frame();
  // The layout is taken again because the running operation changes what is drawn. The disabled
  // controls still report their rectangles, so they can be clicked to show that nothing happens.
  layout = last_page_layout();
  EXPECT_FALSE(layout.stop_tracking.has_value());
  click(*layout.sign_button);
  click(*layout.watch_box);
  for (const auto& [action, rect] : layout.identity_buttons) click(rect);
  click(*layout.evidence_pack);
  EXPECT_EQ(app_.jobs.pending, JobKind::Rename) << "nothing else started";
  EXPECT_FALSE(app_.key_dialogs.backup_open || app_.storage_dialogs.storage_open || app_.pack.pack_open ||
               app_.audio_choice.new_audio_open);
  click(*layout.pencil);
  EXPECT_TRUE(app_.session_dialogs.rename_open);
  release = true;
  ASSERT_TRUE(frames_until([&] { return !app_.busy(); }));
  EXPECT_TRUE(last_page_layout().stop_tracking.has_value());
}

TEST_F(Page, AFolderThatCannotBeOpenedSaysSoAndWhetherItIsListed) {
  // The folder is never created, so opening it has to fail. The page is still drawn, with a status
  // card in place of a history check.
  const std::string folder = (music_.path() / "Unplugged").string();
  app_.route = Route::session(folder);
  ASSERT_TRUE(frames_until([&] { return page_view(shown_session(app_), folder) == PageView::CantOpen; }));
  EXPECT_FALSE(app_.busy()) << "nothing is checked";
  ASSERT_TRUE(last_page_layout().status_card.has_value());
  // Listing the folder does not make it openable; it only gives the path a work id. One frame is
  // enough for the app's view of the registry to pick up the new entry.
  ASSERT_TRUE(core::registry::add_project("w-unplugged", folder, std::string("Unplugged")).ok());
  frame();
  EXPECT_EQ(registered_work_id(app_.registry.entries(), folder), std::optional<std::string>("w-unplugged"));
}

}  // namespace
}  // namespace tamsel::gui::session_page
