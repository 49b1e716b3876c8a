// The overview, the side panel and the settings screen: their texts and decisions as model tests,
// and their controls driven headless through the whole frame against real store files, real
// settings files and real operations on worker threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "features/overview/overview.hpp"
#include "features/pack_builder/pack_builder.hpp"
#include "features/sessions/session_list.hpp"
#include "features/settings/settings_screen.hpp"
#include "features/wizard/new_session_wizard.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "scripted_ports.hpp"
#include "studio_fixture.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/appearance.hpp"
#include "tamsel/gui/model/feature_parts.hpp"
#include "tamsel/gui/model/probes.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/sidebar.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/gui/views/widgets.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using overview::AttentionItem;
using overview::AttentionKind;
using overview::FoundFolder;
using overview::OverviewSnapshot;
using testing::AppHarness;
using testing::Headless;
using testing::Studio;
using testing::StudioSession;

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// The frame's look at the overview's snapshot.
bool keep_snapshot_current(GuiApp& app) {
  return overview::keep_snapshot_current(app.overview, app.registry, app.ports.jobs, app.ports.clock,
                                         app.config.ignored_found_paths);
}

AttentionItem item(bool urgent) {
  AttentionItem i;
  i.urgent = urgent;
  i.kind = urgent ? AttentionKind::FailedCheck : AttentionKind::KeyNotBackedUp;
  return i;
}

TEST(OverviewTexts, StatTilesAtTheirBoundaries) {
  struct Case {
    const char* what;
    std::function<void(OverviewSnapshot&)> setup;
    std::array<overview::StatTile, 4> want;
  };
  const Case cases[] = {
      {"nothing tracked",
       [](OverviewSnapshot&) {},
       {{{"0", "0 signed something this month", "SESSIONS TRACKED", false},
         {"N/A", "Not available yet: no session folders to compare against", "COVERAGE", false},
         {"00", "nothing found, from what this pass can check", "NEEDS ATTENTION", false},
         {"0 B", "saved copies and ledgers", "SIGNED HISTORY", false}}}},
      {"three tracked, one found, two urgent and one other",
       [](OverviewSnapshot& s) {
         s.tracked_sessions = s.sessions_tracked = 3;
         s.sessions_signed_30d = 2;
         s.coverage_available = true;
         s.compared_folders = 4;
         s.items = {item(true), item(false), item(true)};
         s.stored_audio_bytes = 1000;
         s.ledger_bytes = 23;
         s.store_free_bytes = 3 * kGiB / 2;
       },
       {{{"3", "2 signed something this month", "SESSIONS TRACKED", false},
         {"75%", "3 of 4 session folders found", "COVERAGE", false},
         {"03", "2 urgent, 1 worth a look", "NEEDS ATTENTION", true},
         {"1023 B", "1.5 GB free on this disk", "SIGNED HISTORY", false}}}},
      {"three tracked, two found, twelve items",
       [](OverviewSnapshot& s) {
         s.tracked_sessions = s.sessions_tracked = 3;
         s.coverage_available = true;
         s.compared_folders = 5;
         s.items.assign(12, item(false));
         s.stored_project_bytes = 1024;
       },
       {{{"3", "0 signed something this month", "SESSIONS TRACKED", false},
         {"60%", "3 of 5 session folders found", "COVERAGE", false},
         {"12", "0 urgent, 12 worth a look", "NEEDS ATTENTION", true},
         {"1.0 KB", "saved copies and ledgers", "SIGNED HISTORY", false}}}},
      {"coverage with nothing compared, sizes in terabytes",
       [](OverviewSnapshot& s) {
         s.coverage_available = true;
         s.stored_audio_bytes = 4 * 1024 * kGiB * 1024;
         s.stored_project_bytes = 1024 * kGiB * 1024;
       },
       {{{"0", "0 signed something this month", "SESSIONS TRACKED", false},
         {"N/A", "Not available yet: no session folders to compare against", "COVERAGE", false},
         {"00", "nothing found, from what this pass can check", "NEEDS ATTENTION", false},
         {"5120.0 TB", "saved copies and ledgers", "SIGNED HISTORY", false}}}},
      {"one and a half kilobytes", [](OverviewSnapshot& s) { s.ledger_bytes = 1536; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OverviewSnapshot s;
    c.setup(s);
    const auto tiles = overview::stat_tiles(s, overview::count_items(s), overview::stored_total(s));
    if (c.want[0].tile_label.empty()) {
      EXPECT_EQ(tiles[3].value, "1.5 KB");
      continue;
    }
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tiles[i], c.want[i]) << i;
  }
}

TEST(OverviewTexts, MonthFiguresAndTheWatcherCard) {
  OverviewSnapshot s;
  s.takes_signed_30d = 14;
  s.packs_built_30d = 2;
  EXPECT_EQ(overview::this_month_figures(s)[1], (overview::Figure{"Longest unsigned stretch", "None"}));
  s.longest_gap_session = "Demo";
  for (const auto& [days, want] : {std::pair<std::int64_t, const char*>{1, "1 day \u00b7 Demo"},
                                   {0, "0 days \u00b7 Demo"},
                                   {45, "45 days \u00b7 Demo"}}) {
    s.longest_gap_days = days;
    const auto figures = overview::this_month_figures(s);
    EXPECT_EQ(figures[0], (overview::Figure{"Takes signed", "14"}));
    EXPECT_EQ(figures[1].value, want);
    EXPECT_EQ(figures[2], (overview::Figure{"Evidence packs built", "2"}));
  }

  const core::ManualClock clock{testing::at("2026-06-17T16:00:00Z")};
  struct Case {
    std::optional<ops::WatcherSummary> summary;
    overview::WatcherCard want;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {ops::WatcherSummary{true, 0, std::nullopt},
       {false, true, "Running", "watching 0 sessions", {"Last automatic take", "None yet"}, false}},
      {ops::WatcherSummary{true, 1, "2026-06-17T15:57:00+00:00"},
       {false, true, "Running", "watching 1 session", {"Last automatic take", "3 minutes ago"}, false}},
      {ops::WatcherSummary{false, 0, std::nullopt},
       {false, false, "Not running", std::nullopt, {"Last automatic take", "None yet"}, true}},
      // The last watcher could not start: its first line shown, the whole reason on hover.
      {ops::WatcherSummary{false, 0, std::nullopt,
                           "failed to bind daemon control socket at /s\nAddress already in use"},
       {false,
        false,
        "Not running",
        std::nullopt,
        {"Last automatic take", "None yet"},
        true,
        "Couldn't start: failed to bind daemon control socket at /s: Address already in use",
        "failed to bind daemon control socket at /s\nAddress already in use"}},
  };
  for (const Case& c : cases) EXPECT_EQ(overview::watcher_card(c.summary, clock), c.want);
}

TEST(OverviewTexts, ColumnsAndStorageShares) {
  const auto two = overview::card_columns(686);
  EXPECT_TRUE(two.two);
  EXPECT_EQ(two.main, 320);
  EXPECT_EQ(two.side, 292);
  const auto one = overview::card_columns(685);
  EXPECT_FALSE(one.two);
  EXPECT_EQ(one.main, 633);
  EXPECT_EQ(overview::card_columns(10).main, 0);

  OverviewSnapshot s;
  auto shares = overview::storage_shares(s);
  EXPECT_EQ(shares.audio + shares.project + shares.ledger, 0);
  s.stored_audio_bytes = 3 * kGiB;
  s.stored_project_bytes = kGiB;
  shares = overview::storage_shares(s);
  EXPECT_FLOAT_EQ(shares.audio, 0.75f);
  EXPECT_FLOAT_EQ(shares.project, 0.25f);
  EXPECT_EQ(shares.ledger, 0);
  EXPECT_EQ(core::fsutil::human_size(overview::stored_total(s)), "4.0 GB");
  s = {};
  s.ledger_bytes = 10;
  shares = overview::storage_shares(s);
  EXPECT_EQ(shares.ledger, 1);
  EXPECT_EQ(shares.audio + shares.project, 0);
}

class Studio_ : public ::testing::Test {
 protected:
  void SetUp() override { ::tzset(); }
  void TearDown() override {
    tz_.reset();
    ::tzset();
  }
  std::unique_ptr<tamsel::testing::ScopedEnv> tz_ = std::make_unique<tamsel::testing::ScopedEnv>("TZ", "UTC");
  AppHarness h;
  tamsel::testing::TempDir music;
  Studio studio{music.path()};
  GuiApp app = h.bare_app();
};

class SessionRows : public Studio_ {};

// What the side panel and the session list say of each kind of session.
TEST_F(SessionRows, SecondLinesCellsAndSelection) {
  const StudioSession one = studio.add("One", "2026-01-01T10:00:00+00:00", std::string("One"));
  studio.take(one, "2026-06-17T15:00:00+00:00");
  const StudioSession three = studio.add("Three", "2026-01-01T10:00:00+00:00", std::string("Three"));
  for (int i = 0; i < 3; ++i) studio.take(three, "2026-06-16T09:30:00+00:00");
  const StudioSession none = studio.add("None", "2026-01-01T10:00:00+00:00");
  const StudioSession moved = studio.add("Moved", "2026-01-01T10:00:00+00:00", std::string("Moved"));
  fs::rename(moved.folder, music.path() / "Moved elsewhere");
  const StudioSession torn = studio.add("Torn", "2026-01-01T10:00:00+00:00", std::string("Torn"));
  studio.take(torn, "2026-06-16T09:30:00+00:00");
  { std::ofstream(torn.paths.ledger_path, std::ios::app) << "{oops}\n{oops}\n"; }
  const StudioSession other = studio.add("Other", "2026-01-01T10:00:00+00:00", std::string("Other"));
  Studio::manifest(other, [](core::WorkManifest&) {});
  ASSERT_TRUE(
      core::pointer::write_pointer(other.folder / ".tamsel", "00000000-0000-4000-8000-000000000000").ok());

  app.route = Route::session(three.folder.string());
  const auto& entries = app.registry.entries();
  ASSERT_EQ(entries.size(), 6u);
  // The session list's cells: name, folder, DAW badge, last save, history; or the problem's words.
  struct Cells {
    std::string name;
    std::string folder;
    std::optional<std::string> daw;
    std::string last_save;
    std::string history;
    std::string problem;
    bool operator==(const Cells&) const = default;
  };
  auto cells = [&](const core::RegistryEntry& entry, const CheckedProject& checked) {
    const session_list::Row r = session_list::row(entry, checked.health);
    if (!r.healthy) return Cells{r.name, r.folder, std::nullopt, "", "", problem_label(checked)};
    return Cells{r.name,
                 r.folder,
                 r.daw,
                 session_list::last_save_text(r.last_saved_at, h.clock),
                 session_list::takes_text(r.take_count),
                 ""};
  };
  struct Want {
    std::string title;
    std::string second;
    bool problem;
    bool selected;
    Cells cells;
  };
  const Want want[] = {
      {"One",
       "1 take \u00b7 1 hour ago",
       false,
       false,
       {"One", one.folder.string(), "Reaper", "1 hour ago", "1 take signed", ""}},
      {"Three",
       "3 takes \u00b7 Yesterday at 9:30 AM",
       false,
       true,
       {"Three", three.folder.string(), "Reaper", "Yesterday at 9:30 AM", "3 takes signed", ""}},
      {"None",
       "no saves yet",
       false,
       false,
       {"None", none.folder.string(), std::nullopt, "never", "0 takes signed", ""}},
      {"Moved",
       "Folder moved",
       true,
       false,
       {"Moved", moved.folder.string(), std::nullopt, "", "", "Folder moved"}},
      {"Torn",
       "History unreadable",
       true,
       false,
       {"Torn", torn.folder.string(), std::nullopt, "", "", "History unreadable"}},
      {"Other",
       "Folder moved",
       true,
       false,
       {"Other", other.folder.string(), std::nullopt, "", "", "Folder moved"}},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(want[i].title);
    const CheckedProject& checked = app.project_checks.checked(entries[i]);
    const sidebar::Row r = sidebar::row(entries[i], checked, app.route, h.clock);
    EXPECT_EQ(r.title, want[i].title);
    EXPECT_EQ(r.second_line, want[i].second);
    EXPECT_EQ(r.problem, want[i].problem);
    EXPECT_EQ(r.selected, want[i].selected);
    EXPECT_EQ(r.hover, entries[i].project_path);
    EXPECT_EQ(cells(entries[i], checked), want[i].cells);
  }

  // Two entries of one folder are both selected while its page is shown.
  ASSERT_TRUE(core::registry::update([&](core::Registry& r) {
                r.projects.push_back(r.projects[1]);
                return Status();
              }).ok());
  const auto& again = app.registry.entries();
  ASSERT_EQ(again.size(), 7u);
  EXPECT_TRUE(sidebar::row(again[6], app.project_checks.checked(again[6]), app.route, h.clock).selected);
}

TEST_F(SessionRows, ChecksAreMadeAgainWhenTheirFilesChange) {
  const StudioSession s = studio.add("Demo", "2026-01-01T10:00:00+00:00");
  studio.take(s, "2026-06-16T09:30:00+00:00");
  const core::RegistryEntry entry = app.registry.entries().at(0);
  auto takes = [&] { return app.project_checks.check(entry).as_healthy()->take_count; };
  // Within the gap between looks, an answer stands whatever the files say.
  app.project_checks.look_again_after(std::chrono::hours(1));
  EXPECT_EQ(takes(), 1u);
  studio.take(s, "2026-06-16T09:31:00+00:00");
  EXPECT_EQ(takes(), 1u);
  app.project_checks.look_again_after(std::chrono::nanoseconds(0));
  EXPECT_EQ(takes(), 2u) << "a new take is seen at the next look";
  // An operation's end checks again whatever the files say.
  const auto made = app.project_checks.checks_made();
  app.project_checks.invalidate();
  EXPECT_EQ(takes(), 2u);
  EXPECT_EQ(app.project_checks.checks_made(), made + 1);
  // Each change the lists show is seen on the next look: the history folder taken away (its ledger
  // with it), the pointer rewritten to name another history, the folder taken away.
  const fs::path away = s.paths.history_dir.string() + ".away";
  fs::rename(s.paths.history_dir, away);
  EXPECT_EQ(problem_label(app.project_checks.checked(entry)), "History unreadable");
  fs::rename(away, s.paths.history_dir);
  EXPECT_EQ(takes(), 2u);
  ASSERT_TRUE(
      core::pointer::write_pointer(s.folder / ".tamsel", "00000000-0000-4000-8000-000000000000").ok());
  EXPECT_EQ(problem_label(app.project_checks.checked(entry)), "Folder moved");
  fs::remove_all(s.folder);
  EXPECT_FALSE(app.project_checks.check(entry).healthy());
  EXPECT_EQ(problem_label(app.project_checks.checked(entry)), "Folder moved");
}

// An entry at `position` dated `time`, naming `daw` when given, as a ledger line.
std::string entry_line(std::uint64_t position, const std::string& time, std::optional<std::string> daw) {
  core::LedgerEntry e;
  e.entry_id = tamsel::testing::random_uuid();
  e.contributor_id = "c";
  e.causal_position = position;
  e.timestamp_local = time;
  e.event_type = core::EventType::ManualCheckpoint;
  if (daw) e.daw_context = core::DawContext{std::move(daw), "linux"};
  e.entry_hash = core::signing::sha256_hex(e.entry_id);
  e.signature = "c2lnbmF0dXJl";
  return e.serialize() + "\n";
}

void append_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// The whole check the lists' workers make says what the registry's check says, from a first read
// and from one that goes on where the last one ended, for every kind of history.
TEST_F(SessionRows, TheWholeCheckSaysWhatTheRegistryCheckSays) {
  struct Case {
    std::string name;
    std::function<void(const StudioSession&)> make;
    std::string appended;  // then appended, and checked again from where the first read ended
  };
  const std::string t1 = "2026-06-16T09:30:00+00:00";
  const std::string t2 = "2026-06-16T10:30:00+00:00";
  const Case cases[] = {
      {"empty", [](const StudioSession&) {}, entry_line(0, t1, "Ableton Live")},
      {"a DAW named only before the last entry",
       [&](const StudioSession& s) {
         append_text(s.paths.ledger_path, entry_line(0, t1, "Reaper") + entry_line(1, t1, std::nullopt));
       },
       entry_line(2, t2, std::nullopt)},
      {"blank lines and a carriage return",
       [&](const StudioSession& s) {
         std::string line = entry_line(0, t1, "Reaper");
         line.insert(line.size() - 1, "\r");
         append_text(s.paths.ledger_path, "\n" + line + "\n\n");
       },
       entry_line(1, t2, std::nullopt) + "\n"},
      {"a torn last line",
       [&](const StudioSession& s) {
         append_text(s.paths.ledger_path, entry_line(0, t1, "Reaper") + "{\"entry");
       },
       "_id\": 1}\n"},
      {"a line in the middle that does not read",
       [&](const StudioSession& s) {
         append_text(s.paths.ledger_path,
                     entry_line(0, t1, "Reaper") + "{oops}\n" + entry_line(1, t1, "Reaper"));
       },
       entry_line(2, t2, "Reaper")},
      {"a line appended that does not read",
       [&](const StudioSession& s) { append_text(s.paths.ledger_path, entry_line(0, t1, "Reaper")); },
       "{oops}\n" + entry_line(1, t2, "Reaper")},
      {"a ledger that is a folder",
       [](const StudioSession& s) {
         fs::remove(s.paths.ledger_path);
         fs::create_directory(s.paths.ledger_path);
       },
       ""},
      {"no ledger", [](const StudioSession& s) { fs::remove(s.paths.ledger_path); },
       entry_line(0, t1, "Reaper")},
      {"the history folder gone", [](const StudioSession& s) { fs::remove_all(s.paths.history_dir); }, ""},
      {"the folder gone", [](const StudioSession& s) { fs::remove_all(s.folder); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StudioSession s = studio.add(c.name, "2026-01-01T10:00:00+00:00");
    c.make(s);
    core::RegistryEntry entry{s.work_id, s.folder.string(), std::nullopt, "2026-01-01T10:00:00+00:00"};
    const WholeCheck first = check_whole(entry, std::nullopt);
    EXPECT_EQ(first.checked.health.state, core::registry::check_project(entry).state);
    EXPECT_EQ(first.ledger_fault,
              !first.checked.health.healthy() && fs::exists(s.folder) && fs::exists(s.paths.history_dir));
    if (c.appended.empty()) continue;
    append_text(s.paths.ledger_path, c.appended);
    const WholeCheck next = check_whole(entry, first.tally);
    EXPECT_EQ(next.checked.health.state, core::registry::check_project(entry).state);
    EXPECT_EQ(check_whole(entry, std::nullopt).checked.health.state, next.checked.health.state);
    // A ledger put in its place (another file) is read from its start.
    const fs::path fresh = s.paths.ledger_path.string() + ".new";
    append_text(fresh, entry_line(0, t1, "Bitwig Studio"));
    fs::rename(fresh, s.paths.ledger_path);
    EXPECT_EQ(check_whole(entry, next.tally).checked.health.state,
              core::registry::check_project(entry).state);
  }
}

// With workers, a list's check reads the end of the ledger at once and the whole of it away from
// the window's thread; a fault only the whole read finds stays shown while the ledger grows.
TEST_F(SessionRows, WholeLedgersAreReadOnWorkers) {
  const std::string t1 = "2026-06-16T09:30:00+00:00";
  const StudioSession s = studio.add("Demo", "2026-01-01T10:00:00+00:00");
  append_text(s.paths.ledger_path, entry_line(0, t1, "Reaper") + entry_line(1, t1, std::nullopt));
  const core::RegistryEntry entry = app.registry.entries().at(0);
  ProjectCheckCache& cache = app.project_checks;
  cache.use_workers(&h.launcher);
  cache.look_again_after(std::chrono::nanoseconds(0));
  // Looks at the files (a change starts a whole read) and waits for the reads to answer.
  auto settle = [&] {
    cache.checked(entry);
    ASSERT_TRUE(AppHarness::run_until(app, [&] {
      cache.take_answers();
      return !cache.reading();
    }));
  };
  auto healthy = [&] { return cache.checked(entry).health.as_healthy(); };

  // From the end: the count and the time at once; the DAW of an earlier entry once read whole.
  ASSERT_NE(healthy(), nullptr);
  EXPECT_EQ(healthy()->take_count, 2u);
  EXPECT_EQ(healthy()->last_saved_at, std::optional<std::string>(t1));
  settle();
  EXPECT_EQ(cache.checked(entry).health.state, core::registry::check_project(entry).state);
  EXPECT_EQ(healthy()->last_daw, std::optional<std::string>("Reaper"));
  append_text(s.paths.ledger_path, entry_line(2, t1, std::nullopt));
  EXPECT_EQ(healthy()->take_count, 3u) << "a new entry is counted at once";
  EXPECT_EQ(healthy()->last_daw, std::optional<std::string>("Reaper")) << "the DAW known stays";
  settle();
  EXPECT_EQ(cache.checked(entry).health.state, core::registry::check_project(entry).state);

  // A line in the middle that does not read: only the whole read finds it, and what it found stands
  // while entries are appended after it.
  append_text(s.paths.ledger_path, "{oops}\n" + entry_line(3, t1, "Reaper"));
  settle();
  EXPECT_EQ(problem_label(cache.checked(entry)), "History unreadable");
  append_text(s.paths.ledger_path, entry_line(4, t1, "Reaper"));
  EXPECT_EQ(problem_label(cache.checked(entry)), "History unreadable");
  EXPECT_FALSE(cache.checked(entry).health.healthy());
  settle();
  EXPECT_EQ(cache.checked(entry).health.state, core::registry::check_project(entry).state);

  // Problems of the folder are seen at once, and a mended ledger once read whole.
  fs::rename(s.folder, music.path() / "Elsewhere");
  EXPECT_EQ(problem_label(cache.checked(entry)), "Folder moved");
  fs::rename(music.path() / "Elsewhere", s.folder);
  const fs::path mended = s.paths.ledger_path.string() + ".new";
  append_text(mended, entry_line(0, t1, "Reaper"));
  fs::rename(mended, s.paths.ledger_path);
  settle();
  ASSERT_NE(healthy(), nullptr);
  EXPECT_EQ(healthy()->take_count, 1u);
  EXPECT_EQ(cache.checked(entry).health.state, core::registry::check_project(entry).state);
}

// A named pipe or a link to /dev/zero in the ledger's place (a read would wait for good, or never
// end) is refused before anything of it is read, by every reader of the application: the lists'
// checks (from the end on the window's thread, whole on a worker), the overview's pass made at the
// start, the page's read and the evidence-pack dialog's. Each answers, naming the ledger and what it is.
TEST_F(SessionRows, ALedgerThatIsNoRegularFileIsRefusedByEveryReaderBeforeItIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string what;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file (a character device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StudioSession s = studio.add(c.name, "2026-01-01T10:00:00+00:00");
    fs::remove(s.paths.ledger_path);
    ASSERT_NO_FATAL_FAILURE(c.make(s.paths.ledger_path));
    // A writer holds the pipe open with a line begun in it, so that a reader that opened it would
    // find bytes to read and then wait for the rest.
    core::UniqueFd writer;
    if (std::string(c.name) == "FIFO") {
      writer.reset(::open(s.paths.ledger_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(writer.valid());
      ASSERT_EQ(::write(writer.get(), "{\"entry", 8), 8);
    }
    const std::string ledger = core::display_path(s.paths.ledger_path);
    auto names_it = [&](const std::string& text) {
      EXPECT_NE(text.find(ledger + ": " + c.what), std::string::npos) << text;
    };
    const core::RegistryEntry entry{s.work_id, s.folder.string(), std::nullopt, "2026-01-01T10:00:00+00:00"};

    // The lists: from the end the check cannot tell; whole, the history is unreadable.
    EXPECT_FALSE(check_end(entry, std::nullopt).has_value());
    const WholeCheck whole = check_whole(entry, std::nullopt);
    EXPECT_TRUE(whole.ledger_fault);
    EXPECT_EQ(problem_label(whole.checked), "History unreadable");
    ASSERT_NE(whole.checked.health.as_problem(), nullptr);
    names_it(whole.checked.health.as_problem()->message);
    EXPECT_EQ(whole.checked.health.state, core::registry::check_project(entry).state);

    // The overview's pass, as the application makes it when it starts.
    const OverviewSnapshot snap = overview::collect_attention({entry}, {}, h.clock, 1);
    ASSERT_EQ(snap.items.size(), 1u);
    EXPECT_EQ(snap.items[0].kind, AttentionKind::HistoryUnreadable);
    names_it(snap.items[0].detail);

    // The page's read: the history does not read, and says why.
    const LoadedSession page = read_session(s.folder.string(), 1, false, false, s.work_id);
    EXPECT_FALSE(page.project.has_value());
    EXPECT_EQ(page.failure, OpenFailure::HistoryUnreadable);
    EXPECT_EQ(page.error.rfind("failed to read " + ledger, 0), 0u) << page.error;
    names_it(page.error);

    // The evidence-pack dialog's read of the takes.
    const pack_builder::PackAnswer pack =
        pack_builder::make_view(pack_builder::PackViewKey{s.work_id, 0, "", "", 0},
                                core::store::open_project_head(s.folder)->manifest, s.paths);
    ASSERT_TRUE(pack.view.error.has_value());
    names_it(*pack.view.error);
    fs::remove(s.paths.ledger_path);
  }
}

// The page's read of a session keeps an index instead of the entries: it opens what the whole
// opening opens, with its errors, and indexes what the whole opening's entries give.
TEST_F(SessionRows, ThePageReadIndexesWhatTheWholeOpeningReads) {
  const std::string t1 = "2026-06-16T09:30:00+00:00";
  struct Case {
    std::string name;
    std::function<void(const StudioSession&)> make;
  };
  const Case cases[] = {
      {"entries of every kind",
       [&](const StudioSession& s) {
         studio.take(s, t1, {Studio::file(s, core::ContentType::DawSession, "song", true)});
         studio.append(s, core::EventType::KeyRotation, t1);
         studio.append(s, core::EventType::ConfigChange, t1);
         append_text(s.paths.ledger_path, entry_line(3, t1, std::nullopt));
       }},
      {"a torn last line",
       [&](const StudioSession& s) {
         studio.take(s, t1);
         append_text(s.paths.ledger_path, "{\"entry");
       }},
      {"a line that does not read",
       [&](const StudioSession& s) {
         append_text(s.paths.ledger_path, "{oops}\n" + entry_line(0, t1, "Reaper"));
       }},
      {"no ledger", [](const StudioSession& s) { fs::remove(s.paths.ledger_path); }},
      {"a ledger that is a folder",
       [](const StudioSession& s) {
         fs::remove(s.paths.ledger_path);
         fs::create_directory(s.paths.ledger_path);
       }},
      {"no configuration", [](const StudioSession& s) { fs::remove(s.paths.config_path); }},
      {"no pointer", [](const StudioSession& s) { fs::remove(s.folder / ".tamsel"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StudioSession s = studio.add(c.name, "2026-01-01T10:00:00+00:00");
    c.make(s);
    auto whole = core::store::open_project(s.folder);
    auto indexed = open_indexed(s.folder.string());
    ASSERT_EQ(indexed.ok(), whole.ok());
    if (!whole.ok()) {
      EXPECT_EQ(indexed.error().chain(), whole.error().chain());
      continue;
    }
    EXPECT_TRUE(indexed->first.entries.empty()) << "no parsed entry is kept";
    EXPECT_EQ(indexed->first.torn_tail, whole->torn_tail);
    EXPECT_EQ(indexed->first.paths, whole->paths);
    EXPECT_EQ(indexed->second, index_history(whole->entries, kHistoryRowGap));
  }
}

// A long history is indexed for the page and read into the pack dialog's view on every core: the
// same index, rows, chosen take, model and errors on any number of cores as on one (the page's index
// as from one entry at a time, the pack's rows as one row at a time), wherever a line does not read.
TEST_F(SessionRows, ALongHistoryReadsTheSameOnAnyNumberOfCores) {
  tamsel::testing::HandBuiltProject built;
  built.add_contributor("Ada");
  built.add_contributor("Bo");  // listed in the manifest, never introduced by the chain
  constexpr std::size_t kEntries = 1200;
  for (std::size_t i = 0; i < kEntries; ++i) {
    built.add_take(0, {{core::ContentType::DawSession, "song" + std::to_string(i % 7) + ".rpp",
                        "v" + std::to_string(i % 3), false},
                       {core::ContentType::AudioBounce, "Bounces/mix" + std::to_string(i % 11) + ".wav",
                        "mix" + std::to_string(i), false}});
    // Entries of other kinds, without notes or files, and one signed by the contributor never
    // introduced: the check stops there.
    core::LedgerEntry& e = built.entries.back();
    const std::size_t who = i == 900 ? 1 : 0;
    if (i % 5 == 1) e.notes.reset();
    if (i % 13 == 2) e.notes = "";
    if (i % 17 == 3) {
      e.event_type = core::EventType::ConfigChange;
      e.content_refs.clear();
    }
    if (i % 29 == 4) e.event_type = core::EventType::BounceExport;
    e.contributor_id = built.manifest.contributors[who].contributor_id;
    built.sign(e, who);
    built.manifest.current_head_hash = e.entry_hash;
  }
  std::vector<std::string> lines;
  for (const auto& e : built.entries) lines.push_back(e.serialize() + "\n");
  auto ledger_of = [&](std::size_t count, std::optional<std::size_t> bad = std::nullopt) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += bad == i ? std::string("{oops}\n") : lines[i];
    return text;
  };
  struct Case {
    const char* name;
    std::string ledger;
  };
  const Case cases[] = {
      {"no entries", ""},
      {"one entry", ledger_of(1)},
      {"fewer entries than cores", ledger_of(5)},
      {"the whole history", ledger_of(kEntries)},
      {"a bad first line", ledger_of(kEntries, 0)},
      {"a bad line in the middle", ledger_of(kEntries, kEntries / 2)},
      {"a bad last line", ledger_of(kEntries, kEntries - 1)},
      {"a torn last line", ledger_of(kEntries) + "{\"entry_id\":\"9c1a"},
  };
  const StudioSession s = studio.add("Long", "2026-01-01T10:00:00+00:00");
  core::WorkManifest manifest = built.manifest;
  manifest.work_id = s.work_id;
  ASSERT_TRUE(core::store::write_manifest(s.paths.manifest_path, manifest).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::write_file(s.paths.ledger_path, c.ledger);
    auto whole = core::store::open_project(s.folder);

    // The page's index.
    for (unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE(threads);
      auto indexed = open_indexed(s.folder.string(), threads);
      ASSERT_EQ(indexed.ok(), whole.ok());
      if (!whole.ok()) {
        EXPECT_EQ(indexed.error().chain(), whole.error().chain());
        continue;
      }
      EXPECT_EQ(indexed->first.torn_tail, whole->torn_tail);
      HistoryIndexer one_at_a_time(kHistoryRowGap);
      for (const auto& e : whole->entries) one_at_a_time.add(e);
      EXPECT_EQ(indexed->second, one_at_a_time.finish());
    }

    // The pack dialog's view, of the newest entry, of a take before the entry the check stops at,
    // and of one after it.
    const std::vector<std::string> choices = {"", built.entries[kEntries / 3].entry_id,
                                              built.entries[kEntries - 100].entry_id};
    for (const std::string& choice : choices) {
      SCOPED_TRACE(choice);
      const pack_builder::PackViewKey key{s.work_id, 0, "", choice, 0};
      const pack_builder::PackAnswer one = pack_builder::make_view(key, manifest, s.paths, nullptr, 1);
      if (!whole.ok()) {
        EXPECT_EQ(one.view.error,
                  std::optional(core::store::read_ledger(s.paths.ledger_path)
                                    .context("failed to read " + core::display_path(s.paths.ledger_path))
                                    .error()
                                    .chain()))
            << "the read's own words";
      } else {
        ASSERT_FALSE(one.view.error.has_value()) << *one.view.error;
        pack_builder::PackRows row_at_a_time(manifest);
        for (const auto& e : whole->entries) row_at_a_time.add(std::span(&e, 1), 1);
        EXPECT_EQ(one.view.rows, row_at_a_time);
        if (!whole->entries.empty()) {
          const auto take = std::find_if(whole->entries.begin(), whole->entries.end(),
                                         [&](const auto& e) { return e.entry_id == choice; });
          const std::string& chosen = take == whole->entries.end() ? whole->entries.back().entry_id : choice;
          EXPECT_EQ(one.view.chosen_id, chosen);
          auto model = evidence::certificate_model(manifest, whole->entries, s.paths.objects_dir, chosen);
          ASSERT_TRUE(model.ok());
          EXPECT_EQ(one.view.model, std::optional(*model));
        }
      }
      for (unsigned threads : {3u, 0u}) {
        SCOPED_TRACE(threads);
        const pack_builder::PackAnswer many =
            pack_builder::make_view(key, manifest, s.paths, nullptr, threads);
        EXPECT_EQ(many.view.error, one.view.error);
        EXPECT_EQ(many.view.rows, one.view.rows);
        EXPECT_EQ(many.view.list_tops, one.view.list_tops);
        EXPECT_EQ(many.view.list_height, one.view.list_height);
        EXPECT_EQ(many.view.chosen_id, one.view.chosen_id);
        EXPECT_EQ(many.view.model, one.view.model);
      }
    }
  }
}

TEST_F(SessionRows, SidebarActionsAndTheWizardWindowsItHosts) {
  app.jobs.outcome = Outcome{"old", true, {}};
  sidebar::open_session_list(app);
  EXPECT_EQ(app.route, Route::sessions());
  EXPECT_FALSE(app.jobs.outcome.has_value());

  app.wizard.name = "Half typed";
  sidebar::open_new_session(app);
  EXPECT_TRUE(app.wizard.details_open);
  EXPECT_EQ(app.wizard.name, "Half typed") << "an unfinished visit shows again";
  app.wizard.credit = "Ada";
  app.wizard.folder = music.path();
  app.wizard.keep_full_copies = false;
  wizard::cancel_details(app.wizard);
  EXPECT_FALSE(app.wizard.details_open);
  EXPECT_TRUE(app.wizard.name.empty() && app.wizard.credit.empty() && !app.wizard.folder);
  EXPECT_FALSE(app.wizard.keep_full_copies) << "other fields keep their values";

  app.wizard.layout_open = true;
  app.wizard.found_project_files = {"a.rpp", "b.rpp"};
  app.wizard.subdirectory_name = "b";
  app.wizard.layout_choice = 2;
  wizard::close_layout(app.wizard);
  EXPECT_FALSE(app.wizard.layout_open);
  EXPECT_FALSE(app.wizard.details_open) << "the first window is not reopened";
  EXPECT_TRUE(app.wizard.found_project_files.empty() && app.wizard.subdirectory_name.empty());
  EXPECT_EQ(app.wizard.layout_choice, 2u);
}

class OverviewSnapshotLife : public Studio_ {};

TEST_F(OverviewSnapshotLife, MadeAwayFromTheWindowAndKeptUntilAnIgnoreOrASweep) {
  const StudioSession s = studio.add("Demo", "2026-01-01T10:00:00+00:00", std::string("Demo"));
  tamsel::testing::write_file(music.path() / "Beat 04" / "beat.rpp", "x");
  tamsel::testing::write_file(music.path() / "Zed" / "zed.rpp", "x");

  keep_snapshot_current(app);
  EXPECT_FALSE(app.overview.snapshot) << "the window does not wait for it";
  EXPECT_TRUE(app.overview.snapshot_rx.has_value());
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    keep_snapshot_current(app);
    return app.overview.snapshot != nullptr;
  }));
  const auto first = app.overview.snapshot;
  ASSERT_EQ(first->found.size(), 2u);
  EXPECT_EQ(first->compared_folders, 3u);

  // Signing a take changes nothing shown until the snapshot is made again.
  studio.take(s, "2026-06-17T15:00:00+00:00");
  for (int i = 0; i < 5; ++i) keep_snapshot_current(app);
  EXPECT_EQ(app.overview.snapshot, first);

  // "Ignore": the folder leaves the snapshot shown at once, the path is saved, and the snapshot made
  // again passes it over. A frame that already holds the old snapshot keeps it whole.
  overview::FoundChoices choices;
  choices.ignore = first->found[0].path;
  {
    auto parts = overview_parts(app);
    overview::apply_found_choices(parts, choices);
  };
  EXPECT_EQ(first->found.size(), 2u);
  ASSERT_EQ(app.overview.snapshot->found.size(), 1u);
  EXPECT_EQ(app.overview.snapshot->found[0].name, "Zed");
  EXPECT_EQ(app.overview.snapshot->compared_folders, 2u);
  auto saved = settings::load_app_config(app.config_path);
  EXPECT_EQ(saved.config.ignored_found_paths, std::vector<std::string>{(music.path() / "Beat 04").string()});
  const auto interim = app.overview.snapshot;
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    keep_snapshot_current(app);
    return app.overview.snapshot != interim;
  }));
  ASSERT_EQ(app.overview.snapshot->found.size(), 1u);
  EXPECT_EQ(app.overview.snapshot->takes_signed_30d, 1u) << "made afresh";

  // "Start signing": the wizard on that folder, named after it, credit empty; the snapshot stays.
  app.wizard.name = "typed before";
  app.wizard.credit = "typed before";
  app.wizard.keep_full_copies = false;
  const auto shown = app.overview.snapshot;
  choices = {};
  choices.start = shown->found[0];
  {
    auto parts = overview_parts(app);
    overview::apply_found_choices(parts, choices);
  };
  EXPECT_TRUE(app.wizard.details_open);
  EXPECT_EQ(app.wizard.folder, music.path() / "Zed");
  EXPECT_EQ(app.wizard.name, "Zed");
  EXPECT_TRUE(app.wizard.credit.empty());
  EXPECT_FALSE(app.wizard.keep_full_copies);
  EXPECT_EQ(app.overview.snapshot, shown);
}

TEST_F(OverviewSnapshotLife, CheckEverythingIsDisabledWhileAnyOperationRunsAndRemakesTheSnapshot) {
  const StudioSession s = studio.add("Demo", "2026-01-01T10:00:00+00:00", std::string("Demo"));
  studio.take(s, "2026-06-17T15:00:00+00:00");
  app.overview.snapshot = std::make_shared<const OverviewSnapshot>(overview::collect_attention({}, h.clock));
  EXPECT_EQ(overview::sweep_control(app.jobs, app.config, *app.ports.clock),
            (overview::SweepControl{"Check everything", true, "not tracked yet"}));

  testing::HeldJob held(app, JobKind::SetSigningInterval);
  ASSERT_TRUE(held.started());
  EXPECT_EQ(overview::sweep_control(app.jobs, app.config, *app.ports.clock),
            (overview::SweepControl{"Checking\u2026", false, "not tracked yet"}));
  EXPECT_FALSE(overview::start_sweep(app.jobs));
  ASSERT_TRUE(held.finish());

  ASSERT_TRUE(overview::start_sweep(app.jobs));
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome->text, "Checked 1 session: 1 failed verification.")
      << "its entries carry no signatures";
  EXPECT_EQ(overview::sweep_control(app.jobs, app.config, *app.ports.clock).last_sweep, "Just now");
  const auto before = app.overview.snapshot;
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    keep_snapshot_current(app);
    return app.overview.snapshot != before;
  }));
  ASSERT_FALSE(app.overview.snapshot->items.empty());
  EXPECT_EQ(app.overview.snapshot->items[0].kind, AttentionKind::FailedCheck)
      << "the sweep's finding is listed first";
  EXPECT_EQ(app.overview.snapshot->items[0].path, s.folder.string());
}

class SettingsScreen : public Studio_ {};

TEST_F(SettingsScreen, SixCardsInPickerOrderAndWhichIsCurrent) {
  // A theme file with one theme of its own, which gets no card, beside the six.
  app.themes.themes["aaa-my-own"] = app.themes.themes.at("tape-room");
  apply_theme(app, "console");
  auto cards = settings::theme_cards(app.themes, app.config, app.palette);
  std::vector<std::string> ids;
  for (const auto& c : cards) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tape-room", "studio-white", "console", "midnight", "patch-bay",
                                           "acetate"}));
  for (const auto& c : cards) {
    EXPECT_EQ(c.current, c.id == "console") << c.id;
    EXPECT_EQ(c.clickable, c.id != "console");
    EXPECT_EQ(c.hover,
              c.clickable ? "Switch to this theme. Applies immediately, everywhere." : "Currently in use.");
    EXPECT_EQ(c.mode_label, c.id == "studio-white" || c.id == "acetate" ? "LIGHT" : "DARK");
    EXPECT_EQ(c.preview, theme::resolve_palette(app.themes, c.id));
  }
  // A theme of one's own that shares a built-in theme's name marks that card.
  apply_theme(app, "aaa-my-own");
  for (const auto& c : settings::theme_cards(app.themes, app.config, app.palette))
    EXPECT_EQ(c.current, c.id == "tape-room") << c.id;

  // While following the desktop no card is current; picking the one in force ends following.
  app.config.follow_system = true;
  for (const auto& c : settings::theme_cards(app.themes, app.config, app.palette))
    EXPECT_TRUE(c.clickable && !c.current);
  settings::pick_theme(app.config, app, "console");
  EXPECT_FALSE(app.config.follow_system);
  EXPECT_EQ(app.config.theme_id, "console");
  EXPECT_EQ(settings::load_app_config(app.config_path).config, app.config);
}

TEST_F(SettingsScreen, EveryChangeIsWrittenAndReadBack) {
  h.system_theme.value = SystemMode::Dark;
  apply_theme(app, "studio-white");
  settings::set_follow_system(app.config, app, true);
  EXPECT_EQ(app.config.theme_id, app.themes.system_dark) << "following applies the desktop's theme at once";
  EXPECT_EQ(settings::load_app_config(app.config_path).config, app.config);
  settings::set_follow_system(app.config, app, false);
  EXPECT_EQ(app.config.theme_id, app.themes.system_dark) << "turning it off keeps the theme";
  settings::set_mark_unsigned(app.config, app, true);
  EXPECT_EQ(settings::load_app_config(app.config_path).config, app.config);
  EXPECT_TRUE(settings::load_app_config(app.config_path).config.mark_unsigned_in_sidebar);

  // The interval: saved first, then applied to every watched session by the real operation.
  const StudioSession watched = studio.add("Watched", "2026-01-01T10:00:00+00:00");
  Studio::config(watched, [](core::ProjectConfig& c) { c.checkpoint_policy.mode = "event_triggered"; });
  studio.add("Manual", "2026-01-01T10:00:00+00:00");
  ASSERT_TRUE(settings::choose_interval(app.config, app, app.jobs, settings::kIntervalChoices[2]));
  EXPECT_EQ(settings::interval_title(app.jobs), "Automatic signing interval (working\u2026)");
  EXPECT_EQ(settings::load_app_config(app.config_path).config.default_checkpoint_interval_minutes, 10080u);
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome, (Outcome{"Signing interval updated for 1 watched session.", true, {}}));
  EXPECT_EQ(core::store::load_config(watched.paths.config_path)->checkpoint_policy.collapse_window_minutes,
            10080u);
  ASSERT_TRUE(settings::choose_interval(app.config, app, app.jobs, settings::kIntervalChoices[0]));
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_FALSE(settings::load_app_config(app.config_path).config.default_checkpoint_interval_minutes);
  EXPECT_FALSE(
      core::store::load_config(watched.paths.config_path)->checkpoint_policy.collapse_window_minutes);
}

TEST_F(SettingsScreen, WhichIntervalIsSelectedAndWhatTheWatcherRowSays) {
  const std::pair<std::optional<std::uint32_t>, int> cases[] = {
      {std::nullopt, 0}, {1440, 1}, {10080, 2}, {43200, 3}, {60, -1}};
  for (const auto& [stored, selected] : cases) {
    app.config.default_checkpoint_interval_minutes = stored;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(settings::interval_selected(app.config, settings::kIntervalChoices[i]), i == selected)
          << stored.value_or(0) << " " << i;
    }
  }

  app.config.default_checkpoint_interval_minutes.reset();
  EXPECT_TRUE(settings::watcher_row(app.watcher_answered, app.jobs).checking);
  app.watcher_answered = true;
  EXPECT_EQ(settings::watcher_row(app.watcher_answered, app.jobs),
            (settings::WatcherRow{false, true, true, "Run the background watcher"}));
  auto toggling = std::make_unique<testing::HeldJob>(app, JobKind::ToggleWatcher);
  ASSERT_TRUE(toggling->started());
  EXPECT_EQ(settings::watcher_row(app.watcher_answered, app.jobs),
            (settings::WatcherRow{false, true, false, "Run the background watcher (working\u2026)"}));
  EXPECT_EQ(settings::interval_title(app.jobs), "Automatic signing interval");
  EXPECT_FALSE(settings::set_watcher(app.jobs, false));
  EXPECT_FALSE(settings::choose_interval(app.config, app, app.jobs, settings::kIntervalChoices[1]));
  EXPECT_FALSE(app.config.default_checkpoint_interval_minutes.has_value()) << "nothing stored while disabled";
  ASSERT_TRUE(toggling->finish());
  testing::HeldJob signing(app, JobKind::SignTake);
  ASSERT_TRUE(signing.started());
  EXPECT_EQ(settings::watcher_row(app.watcher_answered, app.jobs),
            (settings::WatcherRow{false, true, false, "Run the background watcher"}));
  ASSERT_TRUE(signing.finish());
}

TEST(SettingsPreview, AWindowInTheThemesOwnColours) {
  const Palette p = theme::resolve_palette(theme::builtin_themes(), "console");
  const auto shapes = settings::preview_shapes(p);
  ASSERT_EQ(shapes.size(), 14u);
  EXPECT_EQ(shapes[0].color, p.ground);
  EXPECT_EQ(shapes[1].kind, settings::PreviewShape::Kind::Outline);
  EXPECT_EQ(shapes[1].color, fade(p.ink, 0.15));
  EXPECT_EQ(shapes[5].color, p.sidebar);
  EXPECT_FLOAT_EQ(shapes[9].x1, 38 + 178 * 0.6f);
  EXPECT_FLOAT_EQ(shapes[12].x1, 171.5f);
  EXPECT_EQ(shapes[10].color, fade(p.ink, p.hairline));
  EXPECT_EQ(shapes[13].color, p.accent);
}

// ---- the whole frame, headless

class StudioFrame : public Studio_ {
 protected:
  void frame() { ui.frame(draw); }
  // Clicks along a column at `x` from `from` to `to` until `done` holds; returns whether it did.
  bool click_along(float x, float from, float to, const std::function<bool()>& done) {
    const float step = from <= to ? 4 : -4;
    for (float y = from; step > 0 ? y <= to : y >= to; y += step) {
      ui.click(x, y, draw);
      if (done()) return true;
    }
    return false;
  }
  bool frames_until(const std::function<bool()>& done) { return ui.frames_until(draw, done); }
  void scroll_down(float x, float y) {
    ui.mouse_to(x, y);
    ImGui::GetIO().MouseWheel = -50;
    frame();
    ImGui::GetIO().MouseWheel = 0;
    frame();
  }

  Headless ui;
  std::function<void()> draw = [this] { app::update(app, {}); };
};

// A registry that is there but does not read (cut short, or a FIFO in its place) is a problem the
// overview and the side panel show with why, never an empty studio: whole frames draw it, nothing is
// written over it (not even by "Open existing", which would add a session), and once it reads again
// the sessions are back.
TEST_F(StudioFrame, AnUnreadableRegistryIsAProblemShownWithWhyAndNothingWritesOverIt) {
  testing::ScriptedPicker picker;
  app.ports.picker = &picker;
  app.config.has_launched_before = true;
  const StudioSession s = studio.add("Demo", "2026-01-01T10:00:00+00:00", std::string("Demo"));
  const fs::path registry = core::registry::registry_path().value();
  const std::string sound = tamsel::testing::read_file(registry);
  ASSERT_TRUE(frames_until(
      [&] { return app.overview.snapshot && app.overview.snapshot->tracked_sessions == 1 && !app.busy(); }));
  EXPECT_EQ(overview::heading_title(app.registry), "Everything's on the record");
  EXPECT_FALSE(app.registry.problem().has_value());

  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;  // what the chain says of the file
    std::function<void()> unchanged;
  };
  const std::string cut = sound.substr(0, sound.size() / 2);
  const Case cases[] = {
      {"cut short", [&] { tamsel::testing::write_file(registry, cut); }, "EOF while parsing",
       [&] { EXPECT_EQ(tamsel::testing::read_file(registry), cut); }},
      {"FIFO",
       [&] {
         fs::remove(registry);
         ASSERT_EQ(::mkfifo(registry.c_str(), 0600), 0);
       },
       core::display_path(registry) + ": not a regular file (a FIFO)",
       [&] { EXPECT_TRUE(fs::is_fifo(registry)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.make());
    // The snapshot already made is made again: the registry stopped reading.
    ASSERT_TRUE(
        frames_until([&] { return app.overview.snapshot && app.overview.snapshot->registry_unreadable; }));
    const auto problem = app.registry.problem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->title, "The list of sessions can't be read");
    EXPECT_EQ(problem->why.rfind("failed to load " + core::display_path(registry) + ": ", 0), 0u)
        << problem->why;
    EXPECT_NE(problem->why.find(c.why), std::string::npos) << problem->why;
    EXPECT_EQ(problem->hover, problem->why + "\n\n" + std::string(kRegistryUnreadableNote));
    EXPECT_EQ(*app.overview.snapshot->registry_unreadable, problem->why);
    EXPECT_EQ(overview::heading_title(app.registry), "The list of sessions can't be read");
    const OverviewSnapshot& shown = *app.overview.snapshot;
    const auto tiles = overview::stat_tiles(shown, overview::count_items(shown), 0);
    EXPECT_EQ(tiles[0],
              (overview::StatTile{"?", "the list of sessions can't be read", "SESSIONS TRACKED", true}));
    EXPECT_EQ(tiles[2], (overview::StatTile{"01", "1 urgent, 0 worth a look", "NEEDS ATTENTION", true}));
    EXPECT_EQ(overview::attention_empty_text(shown),
              "No session could be checked: the list of sessions can't be read.");
    EXPECT_TRUE(app.registry.entries().empty());

    // "Open existing" on the session's folder adds nothing to a list it cannot read.
    app.route = Route::overview();
    picker.answer(s.folder);
    ASSERT_TRUE(session_list::open_existing(app.jobs, app.ports.picker));
    ASSERT_TRUE(frames_until([&] { return !app.busy(); }));
    for (int i = 0; i < 3; ++i) frame();
    c.unchanged();
    EXPECT_TRUE(app.registry.problem().has_value());

    // Mended, the list is back, and so is the overview's pass over it.
    fs::remove(registry);
    tamsel::testing::write_file(registry, sound);
    app.route = Route::overview();
    ASSERT_TRUE(frames_until([&] {
      return app.overview.snapshot && !app.overview.snapshot->registry_unreadable &&
             app.overview.snapshot->tracked_sessions == 1 && !app.busy();
    }));
    EXPECT_FALSE(app.registry.problem().has_value());
    EXPECT_EQ(app.registry.entries().size(), 1u);
    EXPECT_EQ(overview::heading_title(app.registry), "Everything's on the record");
    EXPECT_EQ(overview::attention_empty_text(*app.overview.snapshot),
              "Nothing needs you, from what this pass can check.");
  }
}

TEST_F(StudioFrame, OverviewRowsOpenTheirSessionAndIgnoreDropsAFolderInTheSameFrameSafely) {
  app.config.has_launched_before = true;
  OverviewSnapshot s;
  s.tracked_sessions = s.sessions_tracked = 1;
  AttentionItem missing;
  missing.path = "/music/Gone";
  missing.session_name = "Gone";
  missing.title_suffix = " can't be found";
  missing.age = "today";
  missing.body = "Its folder isn't where this app last saw it.";
  missing.urgent = true;
  missing.kind = AttentionKind::FolderMissing;
  s.items = {missing};
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    s.found.push_back({(music.path() / name).string(), name, "today", std::string("Reaper")});
  }
  s.coverage_available = true;
  s.compared_folders = 4;
  app.overview.snapshot = std::make_shared<const OverviewSnapshot>(s);
  frame();
  frame();

  // The attention row, under the stat strip.
  ASSERT_TRUE(click_along(500, 220, 420, [&] { return app.route.is_session(); }));
  EXPECT_EQ(app.route, Route::session("/music/Gone"));
  app.route = Route::overview();
  frame();

  // "Ignore" of a found row: right of the main column, left of "Start signing". Every card after the
  // found card in this frame still draws from the snapshot the frame started with.
  const float main_right = 236 + 8 + 26 + overview::card_columns(1080 - 236 - 16).main;
  const float ignore_x = main_right - widgets::button_size("Start signing", Icon::None).x - 8 - 20;
  // From the bottom up, so that the attention row is never clicked on the way.
  ASSERT_TRUE(click_along(ignore_x, 700, 300, [&] { return !app.config.ignored_found_paths.empty(); }));
  EXPECT_EQ(app.config.ignored_found_paths.size(), 1u);
  ASSERT_EQ(app.overview.snapshot->found.size(), 2u);
  EXPECT_EQ(settings::load_app_config(app.config_path).config.ignored_found_paths,
            app.config.ignored_found_paths);
  frame();
}

TEST_F(StudioFrame, SettingsControlsApplyAndSaveAndWaitForARunningOperation) {
  app.config.has_launched_before = true;
  app.route = Route::settings();
  app.watcher_answered = true;
  frame();
  // The second theme card, then the first while following the desktop.
  ui.click(700, 350, draw);
  EXPECT_EQ(app.config.theme_id, "studio-white");
  EXPECT_EQ(app.palette, theme::resolve_palette(app.themes, "studio-white"));
  app.config.follow_system = true;
  ui.click(700, 250, draw);
  EXPECT_EQ(app.config.theme_id, "tape-room");
  EXPECT_FALSE(app.config.follow_system);
  EXPECT_EQ(settings::load_app_config(app.config_path).config, app.config);

  // While any operation runs, the interval chips and the watcher's checkbox do nothing.
  testing::HeldJob held(app, JobKind::SignTake);
  ASSERT_TRUE(held.started());
  scroll_down(700, 500);
  const auto chip_clicked = [&] { return app.config.default_checkpoint_interval_minutes.has_value(); };
  const auto watcher_clicked = [&] { return app.jobs.pending == JobKind::ToggleWatcher; };
  EXPECT_FALSE(click_along(463, 480, 600, chip_clicked));
  EXPECT_FALSE(click_along(281, 440, 490, watcher_clicked));
  EXPECT_EQ(app.jobs.pending, JobKind::SignTake);
  ASSERT_TRUE(held.finish());

  // Idle: "Daily" is saved and applied; the checkbox runs the watcher's switch.
  ASSERT_TRUE(click_along(463, 480, 600, chip_clicked));
  EXPECT_EQ(app.config.default_checkpoint_interval_minutes, 1440u);
  EXPECT_EQ(app.jobs.pending, JobKind::SetSigningInterval);
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_EQ(app.jobs.outcome,
            (Outcome{"Signing interval saved. Nothing is watching automatically yet.", true, {}}));
  EXPECT_EQ(settings::load_app_config(app.config_path).config.default_checkpoint_interval_minutes, 1440u);
  ASSERT_TRUE(click_along(281, 440, 490, watcher_clicked));
  EXPECT_TRUE(app.busy());
  ASSERT_TRUE(AppHarness::finish_job(app));
}

TEST_F(StudioFrame, SidebarRowsHeadingAndNewSession) {
  app.config.has_launched_before = true;
  const StudioSession one = studio.add("One", "2026-01-01T10:00:00+00:00", std::string("One"));
  studio.add("Two", "2026-01-01T10:00:00+00:00", std::string("Two"));
  app.overview.snapshot = std::make_shared<const OverviewSnapshot>();
  frame();
  ui.click(118, 140, draw);
  EXPECT_EQ(app.route, Route::session(one.folder.string()));
  ui.click(118, 93, draw);
  EXPECT_EQ(app.route, Route::sessions());
  ASSERT_TRUE(AppHarness::finish_job(app)) << "the page's check of the session";

  // "New session" only opens the wizard, so it works while an operation runs.
  testing::HeldJob held(app, JobKind::SignTake);
  ASSERT_TRUE(held.started());
  app.wizard.name = "Half typed";
  ui.click(118, 647, draw);
  EXPECT_TRUE(app.wizard.details_open);
  // The side panel draws the wizard's first window: Escape on it closes it and forgets step one.
  ui.tap(testing::kEscape, draw);
  EXPECT_FALSE(app.wizard.details_open);
  EXPECT_TRUE(app.wizard.name.empty());
  ASSERT_TRUE(held.finish());
}

}  // namespace
}  // namespace tamsel::gui
