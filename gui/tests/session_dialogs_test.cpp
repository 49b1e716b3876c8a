// Renaming a session, stopping tracking and taking it off the list: the rules and texts of their
// dialogs, and each run for real, the stop of tracking with the real watcher watching the session.
#include "features/session_dialogs/session_dialogs.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "dialog_driver.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/session/stop_tracking.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
namespace sd = session_dialogs;
using namespace std::chrono_literals;
using tamsel::testing::TempDir;
using testing::AppHarness;

// ---- rules and texts

TEST(StopTrackingRule, OnlyDeleteInCapitalsWithBlanksAroundConfirms) {
  // Blanks count only at the ends. The ideographic space U+3000 is three bytes in UTF-8, so a trim
  // that knows ASCII blanks alone would fail that case, while "DEL ETE" stays refused because a
  // blank inside the word is kept. Case matters too.
  const std::pair<const char*, bool> cases[] = {
      {"DELETE", true},   {"  DELETE  ", true}, {"\tDELETE\n", true}, {"\u3000DELETE", true},
      {"delete", false},  {"Delete", false},    {"DELETE!", false},   {"DELETE X", false},
      {"DEL ETE", false}, {"DELETED", false},   {"", false},          {"DELET", false},
  };
  for (const auto& [typed, confirmed] : cases) {
    SessionDialogsState page;
    page.delete_confirm_text = typed;
    const ActionRow row = sd::stop_tracking_actions(page, false);
    EXPECT_EQ(row.main.enabled, confirmed) << "'" << typed << "'";
    EXPECT_EQ(row.main.hover.has_value(), confirmed) << "the description shows on the enabled button";
    EXPECT_TRUE(row.main.on_enter) << "Enter deletes once the word is typed, as the button does";
    EXPECT_EQ(row.main.acts, confirmed) << "Enter acts only while the button would";
    // For the cases that confirm, this is the check that counts: with the second argument true the
    // row does not act even though the word is right.
    EXPECT_FALSE(sd::stop_tracking_actions(page, true).main.acts);
  }
  SessionDialogsState page;
  page.delete_confirm_text = "DELETE";
  const ActionRow row = sd::stop_tracking_actions(page, false);
  EXPECT_EQ(row.main.label, "Delete the history");
  EXPECT_EQ(row.main.hover, "Removes the saved history, the signing key(s), and this folder's link to them.");
  EXPECT_EQ(row.secondary, "Keep it");
}

TEST(StopTrackingTexts, CountTheTakesOrSpeakOfTheHistory) {
  // Shared tail of all four warnings. It starts with a blank because it follows straight after the
  // count or the word "history".
  const std::string rest =
      " and the whole chain behind them. Your audio and project files aren't touched, but the proof of when "
      "you made them is gone for good, and it can't be rebuilt after the fact.";
  // Zero takes the plural like 12, and only 1 is singular. An unknown count (std::nullopt) must
  // not read as zero, so that text names the history and gives no number.
  EXPECT_EQ(sd::stop_tracking_warning(0), "This deletes 0 signed takes" + rest);
  EXPECT_EQ(sd::stop_tracking_warning(1), "This deletes 1 signed take" + rest);
  EXPECT_EQ(sd::stop_tracking_warning(12), "This deletes 12 signed takes" + rest);
  EXPECT_EQ(sd::stop_tracking_warning(std::nullopt), "This deletes the signed take history" + rest);
  EXPECT_EQ(sd::stop_tracking_title("Night Drive"), "Stop tracking Night Drive");

  // One entry for each of six event types, so the expected 3 means that half of these types count
  // as takes. Counting one more type, or one fewer, changes the result.
  std::vector<core::LedgerEntry> entries(6);
  const core::EventType kinds[] = {core::EventType::SessionSave,      core::EventType::BounceExport,
                                   core::EventType::ManualCheckpoint, core::EventType::ConfigChange,
                                   core::EventType::KeyRotation,      core::EventType::IdentityRecovery};
  for (std::size_t i = 0; i < 6; ++i) entries[i].event_type = kinds[i];
  EXPECT_EQ(sd::count_takes(entries), 3u);
}

TEST(RenameAndRemoveRows, FollowTheirRules) {
  // A name made of blanks counts as empty. Blanks around a real name do not block saving; they are
  // trimmed when the name is stored, as the rename test below shows.
  const std::pair<const char*, bool> names[] = {{"", false}, {"   ", false}, {" New Name ", true}};
  for (const auto& [name, ready] : names) {
    SessionDialogsState page;
    page.rename_text = name;
    const ActionRow row = sd::rename_actions(page, false);
    EXPECT_EQ(row.main.enabled, ready) << "'" << name << "'";
    // The reverse of the stop-tracking row: here the hover text explains why the button is
    // disabled and disappears once it is enabled, whereas there it describes what the enabled
    // button does.
    EXPECT_EQ(row.main.hover, ready ? std::nullopt : std::optional<std::string>("Enter a name first"));
    EXPECT_TRUE(row.main.on_enter);
    EXPECT_FALSE(sd::rename_actions(page, true).main.enabled);
  }

  const ActionRow remove = sd::remove_session_actions(std::string("w-2"), false);
  EXPECT_EQ(remove.main.label, "Remove");
  EXPECT_EQ(remove.main.look, ButtonLook::Danger);
  EXPECT_TRUE(remove.main.enabled);
  EXPECT_FALSE(remove.main.on_enter) << "removing takes a click";
  // No work id means there is no list entry to remove, so the button is disabled. The last test
  // reaches the same state through the real dialog.
  EXPECT_FALSE(sd::remove_session_actions(std::nullopt, false).main.enabled);
  EXPECT_FALSE(sd::remove_session_actions(std::string("w-2"), true).main.enabled);
}

// ---- for real

bool watching(const std::string& work_id) {
  // A failed request also gives false. True therefore proves that the watcher answers and lists
  // the session, but false alone does not prove that it let go, since it may just be down.
  auto status = ops::daemon_client::request_status();
  return status.ok() && std::any_of(status->begin(), status->end(),
                                    [&](const ops::ProjectStatus& p) { return p.work_id == work_id; });
}

// Polls every 20 ms and tests the condition before the deadline, so a condition that already holds
// passes whatever the limit. The limit is only looked at between calls: a call that blocks is not
// cut short.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Gives each test one real session without takes, stored in a temporary folder and already open in
// the app, so that the dialogs can be drawn from the first frame.
class SessionDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolves symbolic links in the temporary path, so that the folder has one spelling
    // everywhere. This has to happen before "night" is appended, because canonical() fails on a
    // path that does not exist.
    folder = fs::canonical(work.path()) / "night";
    fs::create_directories(folder);
    auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", "Night Drive", false);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    work_id = made->work_id;
    // Kept here because the manifest that names the contributor is gone once tracking has stopped,
    // and TearDown still needs the id.
    contributor_id = made->contributor_id;
    app.route = Route::session(folder.string());
    open();
  }
  // The result is dropped on purpose: after the stop-tracking test the key has already been
  // deleted.
  void TearDown() override { (void)core::keystore::delete_key(tamsel::testing::keyring(), contributor_id); }

  // Loads the session directly and hands it to the app as opened. The path set here is the same
  // string as the route's, so page and loaded session agree.
  void open() {
    auto project = core::store::open_project(folder);
    ASSERT_TRUE(project.ok()) << project.error().chain();
    app.opened = OpenedSession(std::move(*project));
    app.opened_path = folder.string();
  }

  // The order of these members matters: app is made from h and ui from app, so each must be
  // declared after the one it uses.
  AppHarness h;
  GuiApp app = h.bare_app();
  testing::DialogDriver ui{app};
  TempDir work;
  fs::path folder;
  std::string work_id;
  std::string contributor_id;
};

TEST_F(SessionDialogs, RenameStoresTheTrimmedNameAndCancelForgetsWhatWasTyped) {
  sd::open_rename(app.session_dialogs, "Night Drive");
  app.session_dialogs.rename_text = "  Night Drive (final)  ";
  ui.frame();
  ui.tap(testing::kEnter);  // Enter saves
  EXPECT_FALSE(app.session_dialogs.rename_open);
  EXPECT_EQ(app.session_dialogs.rename_text, "  Night Drive (final)  ") << "the field keeps its text on Save";
  EXPECT_EQ(app.jobs.pending, JobKind::Rename);
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_TRUE(app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->text, "Renamed to \u201cNight Drive (final)\u201d.");
  EXPECT_EQ(core::store::open_project(folder)->manifest.title, "Night Drive (final)");
  // The title is held in the session's manifest and again in the registry. A rename has to change
  // both, or the two would show different names.
  auto registry = core::registry::load_entries();
  ASSERT_TRUE(registry.ok());
  ASSERT_EQ(registry->size(), 1u);
  EXPECT_EQ((*registry)[0].title, "Night Drive (final)");

  sd::open_rename(app.session_dialogs, "Night Drive (final)");
  app.session_dialogs.rename_text = "   ";
  ui.frame();
  ui.tap(testing::kEnter);
  EXPECT_TRUE(app.session_dialogs.rename_open) << "a blank name saves nothing";
  ui.tap(testing::kEscape);
  EXPECT_FALSE(app.session_dialogs.rename_open);
  EXPECT_TRUE(app.session_dialogs.rename_text.empty());
}

TEST_F(SessionDialogs, StoppingTrackingDeletesTheHistoryAndTheWatcherLetsGo) {
  ASSERT_TRUE(tamsel::testing::set_checkpoint_mode(folder, "event_triggered").ok());
  tamsel::testing::ProgramProcess watcher(fs::path(TAMSEL_BIN_DIR) / "tamsel-daemon", {});
  // Waits until the session is really being watched. Otherwise the later check that the watcher
  // let go could pass without it ever having watched.
  ASSERT_TRUE(eventually([&] { return watching(work_id); })) << watcher.err();
  // Read now, because the session can no longer be opened to ask for this path after the deletion.
  const fs::path history = core::store::open_project(folder)->paths.history_dir;
  ASSERT_TRUE(fs::exists(history));

  app.session_dialogs.stop_tracking_open = true;
  app.session_dialogs.delete_confirm_text = " delete ";
  ui.frame();
  EXPECT_EQ(app.session_dialogs.stop_tracking_take_count, 0u);
  ui.tap(testing::kEnter);
  EXPECT_TRUE(app.session_dialogs.stop_tracking_open) << "Enter deletes nothing before DELETE is typed";
  EXPECT_FALSE(app.busy());

  // Enter in the confirmation field after typing the word deletes exactly as the button does.
  app.session_dialogs.delete_confirm_text = " DELETE ";
  ui.frame();
  ui.tap(testing::kEnter);
  EXPECT_FALSE(app.session_dialogs.stop_tracking_open);
  EXPECT_TRUE(app.session_dialogs.delete_confirm_text.empty());
  EXPECT_EQ(app.jobs.pending, JobKind::StopTracking);
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_TRUE(app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->text, "Project deleted.");
  EXPECT_EQ(app.route, Route::sessions());

  EXPECT_FALSE(fs::exists(history));
  EXPECT_FALSE(fs::exists(folder / ".tamsel"));
  EXPECT_FALSE(core::keystore::load_key(tamsel::testing::keyring(), contributor_id).ok());
  EXPECT_TRUE(core::registry::load_entries()->empty());
  EXPECT_TRUE(eventually([&] { return !watching(work_id); }, 5s)) << "the watcher still watches the session";
  // No exit status after a wait of 0 ms means the process is still running. This completes the
  // check above, which a crashed watcher would pass as well.
  EXPECT_FALSE(watcher.wait(0ms).has_value()) << "the watcher itself runs on: " << watcher.err();
  watcher.signal(SIGTERM);
  EXPECT_EQ(watcher.wait(20s), 0) << watcher.err();
}

TEST_F(SessionDialogs, RemovingFromTheListKeepsTheHistoryAndTakesAClick) {
  app.session_dialogs.remove_session_open = true;
  ui.frame();
  ui.tap(testing::kEnter);
  EXPECT_FALSE(app.busy()) << "Enter never removes";
  ui.click_main("dialog.remove_session", "Remove");
  EXPECT_EQ(app.jobs.pending, JobKind::RemoveFromList);
  // Unlike rename and stop tracking, which close as soon as their job starts, this dialog closes
  // only when the job's result is applied.
  EXPECT_TRUE(app.session_dialogs.remove_session_open) << "open until the result";
  EXPECT_FALSE(app.jobs.outcome_on_page);
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome.has_value());
  EXPECT_EQ(app.jobs.outcome->text, "Session removed from your list.");
  EXPECT_FALSE(app.session_dialogs.remove_session_open);
  EXPECT_EQ(app.route, Route::sessions());
  EXPECT_TRUE(core::registry::load_entries()->empty());
  EXPECT_TRUE(core::store::open_project(folder).ok()) << "the history stays";
}

TEST_F(SessionDialogs, WithoutARegistryEntryRemoveStaysDisabled) {
  // Takes the entry away behind the app's back. The app's registry is then invalidated, since a
  // copy read earlier could still hold the entry and leave the button enabled.
  ASSERT_TRUE(ops::remove_from_list(work_id).ok());
  app.registry.invalidate();
  app.session_dialogs.remove_session_open = true;
  ui.frame();
  ui.click_main("dialog.remove_session", "Remove");
  EXPECT_FALSE(app.busy());
  EXPECT_TRUE(app.session_dialogs.remove_session_open);
}

}  // namespace
}  // namespace tamsel::gui
