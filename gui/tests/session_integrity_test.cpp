// The session page against histories and folders that were tampered with, driven headless through
// whole frames of the application on a real store and the real keyring: a problem the history check
// found stays on the page and keeps "Sign this take" off until a check finds none; a folder whose
// pointer names another session is neither opened nor acted on; a history that does not read says
// so; a take that fails for want of a key asks the key store again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "features/session_dialogs/session_dialogs.hpp"
#include "features/session_page/moved_folder.hpp"
#include "features/session_page/session_header.hpp"
#include "features/session_page/session_page.hpp"
#include "features/session_page/session_page_view.hpp"
#include "features/session_page/take_form.hpp"
#include "features/sessions/session_list.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "scripted_ports.hpp"
#include "session_fixture.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/testing/forged_history.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::session_page {
namespace {

namespace fs = std::filesystem;
using gui::testing::AppHarness;
using tamsel::testing::TempDir;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The ledger's lines, each without its line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A session of three takes signed by hand, notes "one", "two" and "three".
fs::path three_takes(const fs::path& parent, const std::string& name) {
  const fs::path folder = parent / name;
  gui::testing::write_aged(folder / "song.rpp", "<REAPER_PROJECT>");
  auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", name, false);
  EXPECT_TRUE(made.ok()) << made.error().chain();
  for (const char* note : {"one", "two", "three"}) {
    gui::testing::record(folder, {folder / "song.rpp"}, core::EventType::ManualCheckpoint, std::string(note),
                         false);
  }
  return folder;
}

core::ProjectPaths paths_of(const fs::path& folder) {
  auto project = core::store::open_project(folder);
  EXPECT_TRUE(project.ok());
  return project->paths;
}

// Forgeries of the history as someone who can write the store's files makes them.
enum class Forgery {
  EditedTake,     // the second take's note edited in place
  UnknownSigner,  // a second key listed in the manifest, never introduced, signs a take
};

void forge(const fs::path& folder, Forgery how) {
  const core::ProjectPaths paths = paths_of(folder);
  if (how == Forgery::EditedTake) {
    auto lines = lines_of(read_all(paths.ledger_path));
    ASSERT_EQ(lines.size(), 3u);
    const auto at = lines[1].find("\"two\"");
    ASSERT_NE(at, std::string::npos);
    lines[1].replace(at, 5, "\"2wo\"");
    write_all(paths.ledger_path, joined(lines));
    return;
  }
  core::signing::GeneratedKey second = core::signing::generate_key();
  auto key = core::signing::key_from_secret(second.secret_key.view());
  ASSERT_TRUE(key.ok());
  const core::Contributor mallory{"5d1c1b2e-7c1f-4f8e-9a51-3f1f2d0c0b0a",
                                  "Mallory",
                                  second.public_key,
                                  "2026-06-17T15:00:00Z",
                                  std::nullopt,
                                  std::nullopt};
  auto manifest = core::store::update_manifest(paths, [&](core::WorkManifest& m) -> Status {
    m.contributors.push_back(mallory);
    return {};
  });
  ASSERT_TRUE(manifest.ok()) << manifest.error().chain();
  core::EntryDraft draft;
  draft.event_type = core::EventType::ManualCheckpoint;
  draft.notes = "forged";
  auto appended = core::entry_builder::append_entry(tamsel::testing::known_ledgers(), paths, *manifest,
                                                    mallory.contributor_id, *key, draft);
  ASSERT_TRUE(appended.ok()) << appended.error().chain();
}

class Integrity : public ::testing::Test {
 protected:
  Integrity() { ImGui::GetIO().DisplaySize = {1080, 1200}; }
  ~Integrity() override {
    for (const auto& folder : sessions_) gui::testing::forget_keys(folder);
  }
  void frame() {
    ui_.frame([&] { app::update(app_, {}); });
  }
  bool frames_until(const std::function<bool()>& done) {
    return ui_.frames_until([&] { app::update(app_, {}); }, done);
  }
  fs::path session(const std::string& name) {
    sessions_.push_back(three_takes(music_.path(), name));
    return sessions_.back();
  }
  // Opens the page of `folder` and waits until it is read and its history checked.
  void open(const fs::path& folder) {
    app_.route = Route::session(folder.string());
    ASSERT_TRUE(frames_until([&] {
      return page_view(shown_session(app_), folder.string()) != PageView::Reading && !app_.busy();
    }));
  }
  void click(const Rect& r) {
    const ImVec2 c = r.centre();
    ui_.click(c.x, c.y, [&] { app::update(app_, {}); });
  }

  AppHarness h_;
  gui::testing::Headless ui_;
  TempDir music_;
  GuiApp app_ = h_.bare_app();
  std::vector<fs::path> sessions_;
};

class ForgedHistory : public Integrity, public ::testing::WithParamInterface<Forgery> {};

TEST_P(ForgedHistory, TheProblemStaysOnThePageAndSignThisTakeIsOffUntilACheckFindsNone) {
  const fs::path folder = session("Forged");
  const core::ProjectPaths paths = paths_of(folder);
  const std::string sound_ledger = read_all(paths.ledger_path);
  const std::string sound_manifest = read_all(paths.manifest_path);
  forge(folder, GetParam());
  const std::string forged_ledger = read_all(paths.ledger_path);
  open(folder);
  ASSERT_EQ(page_view(shown_session(app_), folder.string()), PageView::Open);

  // The check's own outcome says it, and the button is off with it as its reason.
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_FALSE(app_.jobs.outcome->ok);
  const std::string problem = app_.jobs.outcome->text;
  EXPECT_EQ(problem.rfind("Problem found at save #", 0), 0u) << problem;
  EXPECT_EQ(sign_blocked_reason(shown_session(app_)), std::optional<std::string>(problem));
  EXPECT_FALSE(history_problem_card(shown_session(app_), app_.jobs, app_.palette).has_value())
      << "the strip shows it already";
  const PageLayout layout = last_page_layout();
  ASSERT_TRUE(layout.sign_button.has_value());
  click(*layout.sign_button);
  EXPECT_FALSE(app_.busy()) << "a click on the disabled button starts nothing";
  EXPECT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder.string()),
      SignClick::Refused);
  EXPECT_FALSE(start_sign_take(app_.page, shown_session(app_), take_start(app_), folder.string(), {}));
  EXPECT_EQ(read_all(paths.ledger_path), forged_ledger);

  // Another operation's outcome takes the strip; the problem stays in a card of its own.
  app_.session_dialogs.rename_text = "Forged, renamed";
  ASSERT_TRUE(session_dialogs::start_rename(app_.session_dialogs, app_.jobs, app_.registry, folder.string()));
  ASSERT_TRUE(frames_until([&] { return !app_.busy() && app_.opened_path == folder.string(); }));
  ASSERT_TRUE(app_.jobs.outcome && app_.jobs.outcome->ok) << app_.jobs.outcome->text;
  EXPECT_EQ(app_.jobs.outcome->text, "Renamed to \u201cForged, renamed\u201d.");
  const auto card = history_problem_card(shown_session(app_), app_.jobs, app_.palette);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->title, problem);
  EXPECT_EQ(card->color, app_.palette.warn);
  EXPECT_EQ(sign_blocked_reason(shown_session(app_)), std::optional<std::string>(problem));

  // The history is put back as it was: the changed ledger is checked again, and the check that
  // finds nothing gives the button back.
  write_all(paths.manifest_path, sound_manifest);
  write_all(paths.ledger_path, sound_ledger);
  ASSERT_TRUE(frames_until([&] { return !sign_blocked_reason(shown_session(app_)) && !app_.busy(); }));
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_EQ(app_.jobs.outcome->text, "History looks good: 3 save(s) verified.");
  EXPECT_FALSE(history_problem_card(shown_session(app_), app_.jobs, app_.palette).has_value());
  EXPECT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder.string()),
      SignClick::Started);
  ASSERT_TRUE(frames_until([&] { return !app_.busy(); }));
  EXPECT_TRUE(app_.jobs.outcome && app_.jobs.outcome->ok) << app_.jobs.outcome->text;
}

INSTANTIATE_TEST_SUITE_P(TwoForgeries, ForgedHistory,
                         ::testing::Values(Forgery::EditedTake, Forgery::UnknownSigner),
                         [](const auto& param_info) {
                           return std::string(param_info.param == Forgery::EditedTake ? "EditedTake"
                                                                                      : "UnknownSigner");
                         });

// Every file of the store (histories and registry) with its bytes.
std::map<std::string, std::string> store_files() {
  std::map<std::string, std::string> out;
  auto root = core::store::store_root();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out[it->path().string()] = read_all(it->path());
  }
  return out;
}

TEST_F(Integrity, ARowWhoseFolderNowHoldsAnotherSessionIsNeitherOpenedNorActedOn) {
  const fs::path a = session("Session A");
  const fs::path b = session("Session B");
  const auto a_id = core::store::open_project(a)->manifest.work_id;
  const auto b_id = core::store::open_project(b)->manifest.work_id;
  open(a);
  ASSERT_EQ(page_view(shown_session(app_), a.string()), PageView::Open);

  // A's pointer is replaced by a copy of B's while A's page is on show: what the page starts now
  // is refused with the watcher's words, and nothing of either session changes.
  fs::copy_file(b / ".tamsel", a / ".tamsel", fs::copy_options::overwrite_existing);
  const auto before = store_files();
  const std::string refusal = a.string() + ": the folder now belongs to another session (" + b_id + ")";
  ASSERT_TRUE(
      start_sign_take(app_.page, shown_session(app_), take_start(app_), a.string(), {.notes = "into B?"}));
  ASSERT_TRUE(AppHarness::finish_job(app_));
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_FALSE(app_.jobs.outcome->ok);
  EXPECT_EQ(app_.jobs.outcome->text, "failed to sign this take: " + refusal);
  app_.session_dialogs.delete_confirm_text = "DELETE";
  ASSERT_TRUE(session_dialogs::start_stop_tracking(app_.session_dialogs, app_.jobs, app_.registry,
                                                   app_.credentials(), a.string()));
  ASSERT_TRUE(AppHarness::finish_job(app_));
  EXPECT_EQ(app_.jobs.outcome->text, "failed to stop tracking the session: " + refusal);
  EXPECT_EQ(store_files(), before);
  EXPECT_TRUE(core::store::open_project(b).ok());

  // The page, read again for the changed pointer, shows A's row as a folder holding another session.
  ASSERT_TRUE(frames_until([&] { return page_view(shown_session(app_), a.string()) == PageView::CantOpen; }));
  const auto card = cant_open_card(app_.palette, a.string(), "Session A", app_.page_cache->failure,
                                   std::get<std::string>(*app_.opened), app_.page_cache->failure_line);
  EXPECT_EQ(card.title, "This folder holds another session.");
  EXPECT_EQ(card.second_line, refusal);
  EXPECT_TRUE(offers_relocation(app_.page_cache->failure));
  EXPECT_EQ(store_files(), before);

  // Opened afresh from the list, the same: B's history is never shown as A's.
  app_.route = Route::overview();
  frame();
  open(a);
  EXPECT_EQ(page_view(shown_session(app_), a.string()), PageView::CantOpen);
  EXPECT_EQ(app_.page_cache->failure, OpenFailure::AnotherSession);
  EXPECT_EQ(core::registry::load_entries()->size(), 2u);
  EXPECT_EQ(store_files(), before);
  (void)a_id;
}

TEST_F(Integrity, AHistoryThatDoesNotReadSaysSoWithItsLineNeverThatTheFolderIsMissing) {
  const fs::path folder = session("Tampered");
  const core::ProjectPaths paths = paths_of(folder);
  auto lines = lines_of(read_all(paths.ledger_path));
  lines[1] = "{\"tampered\": true}";
  write_all(paths.ledger_path, joined(lines));
  open(folder);
  ASSERT_EQ(page_view(shown_session(app_), folder.string()), PageView::CantOpen);
  ASSERT_TRUE(app_.page_cache.has_value());
  EXPECT_EQ(app_.page_cache->failure, OpenFailure::HistoryUnreadable);
  const std::string error = std::get<std::string>(*app_.opened);
  const auto card = cant_open_card(app_.palette, folder.string(), "Tampered", app_.page_cache->failure, error,
                                   app_.page_cache->failure_line);
  EXPECT_EQ(card.title, "Tampered's history can't be read.");
  EXPECT_NE(card.second_line.find("line 2"), std::string::npos) << card.second_line;
  EXPECT_EQ(card.hover, error);
  EXPECT_FALSE(offers_relocation(app_.page_cache->failure)) << "its folder is where it was";

  // A folder that is gone is still a folder that can't be found.
  const fs::path gone = music_.path() / "Gone";
  open(gone);
  EXPECT_EQ(app_.page_cache->failure, OpenFailure::FolderMissing);
  EXPECT_TRUE(offers_relocation(app_.page_cache->failure));
  EXPECT_EQ(cant_open_card(app_.palette, gone.string(), "Gone", OpenFailure::FolderMissing, "x", "y").title,
            "Can't find this session's folder.");
}

TEST_F(Integrity, ATakeThatFailsForWantOfAKeyAsksTheKeyStoreAgain) {
  const fs::path folder = session("Keyless");
  open(folder);
  ASSERT_TRUE(frames_until([&] { return app_.has_key.has_value(); }));
  ASSERT_EQ(key_status(shown_session(app_))->state, KeyState::OnThisMachine);
  gui::testing::forget_keys(folder);
  ASSERT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder.string()),
      SignClick::Started);
  ASSERT_TRUE(frames_until([&] { return !app_.busy() && app_.has_key.has_value(); }));
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_FALSE(app_.jobs.outcome->ok);
  EXPECT_EQ(key_status(shown_session(app_))->state, KeyState::Missing) << app_.jobs.outcome->text;
}

// "Open existing" puts a session on the list from its folder and opens its page, keeping its own
// outcome on show: the page checks the history all the same.
class ForgedHistoryOpened : public Integrity, public ::testing::WithParamInterface<Forgery> {};

TEST_P(ForgedHistoryOpened, ThroughOpenExistingShowsItsProblemBesideTheOutcome) {
  gui::testing::ScriptedPicker picker;
  app_.ports.picker = &picker;
  const fs::path folder = session("Forged");
  forge(folder, GetParam());
  const std::string forged_ledger = read_all(paths_of(folder).ledger_path);
  ASSERT_TRUE(core::registry::remove_project(core::store::open_project(folder)->manifest.work_id).ok());
  picker.answer(folder);
  ASSERT_TRUE(session_list::open_existing(app_.jobs, app_.ports.picker));
  const JobKind opened_by = app_.jobs.pending;
  ASSERT_TRUE(frames_until([&] {
    return !app_.busy() && app_.page_cache && app_.page_cache->history_problem.has_value();
  })) << "no history check on this opening";
  ASSERT_EQ(app_.route, Route::session(folder.string()));
  ASSERT_EQ(page_view(shown_session(app_), folder.string()), PageView::Open);

  // The operation's outcome stays as it was; the problem has its own card.
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_EQ(app_.jobs.outcome->text, "Project opened.");
  EXPECT_TRUE(app_.jobs.outcome->ok);
  EXPECT_EQ(app_.jobs.finished, opened_by);
  const auto card = history_problem_card(shown_session(app_), app_.jobs, app_.palette);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->title.rfind("Problem found at save #", 0), 0u) << card->title;
  EXPECT_EQ(card->color, app_.palette.warn);
  EXPECT_EQ(sign_blocked_reason(shown_session(app_)), std::optional<std::string>(card->title));
  EXPECT_EQ(
      click_sign_take(app_.page, app_.audio_choice, shown_session(app_), take_start(app_), folder.string()),
      SignClick::Refused);
  EXPECT_EQ(read_all(paths_of(folder).ledger_path), forged_ledger);
  // Nobody the history never introduced is named as its signer.
  EXPECT_EQ(app_.page_cache->signed_by, "Signed by Ada");
  ASSERT_TRUE(frames_until([&] { return app_.has_key.has_value(); }));
  EXPECT_EQ(key_status(shown_session(app_))->signer, "Ada");
}

INSTANTIATE_TEST_SUITE_P(TwoForgeries, ForgedHistoryOpened,
                         ::testing::Values(Forgery::EditedTake, Forgery::UnknownSigner),
                         [](const auto& param_info) {
                           return std::string(param_info.param == Forgery::EditedTake ? "EditedTake"
                                                                                      : "UnknownSigner");
                         });

// The other openings an operation's result makes (a session made by the wizard, a row pointed at
// the folder its session moved to) check the history too, quietly: their outcome stays.
TEST_F(Integrity, EveryOpeningByAnOperationChecksTheHistoryAndKeepsItsOutcome) {
  gui::testing::ScriptedPicker picker;
  app_.ports.picker = &picker;
  struct Case {
    const char* what;
    std::function<void()> start;
    std::string outcome;
  };
  const fs::path fresh = music_.path() / "Fresh";
  const fs::path before = music_.path() / "Before";
  const fs::path moved = music_.path() / "Moved";
  const Case cases[] = {
      {"new session",
       [&] {
         gui::testing::write_aged(fresh / "song.rpp", "<REAPER_PROJECT>");
         sessions_.push_back(fresh);
         apply_job_result(app_, finished(operation::create_session,
                                         core::store::init_project(tamsel::testing::keyring(), fresh, "Ada",
                                                                   "Fresh", false)));
       },
       "Project created."},
      {"relink",
       [&] {
         session("Before");
         const auto work_id = core::store::open_project(before)->manifest.work_id;
         fs::rename(before, moved);
         sessions_.push_back(moved);
         app_.route = Route::session(before.string());
         picker.answer(moved);
         ASSERT_TRUE(moved_folder::relocate(app_.jobs, app_.ports.picker, app_.signing_parts(), work_id,
                                            before.string()));
       },
       "Session re-linked to its new folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_.page.checked_folder.reset();
    ASSERT_NO_FATAL_FAILURE(c.start());
    ASSERT_TRUE(frames_until([&] {
      return !app_.busy() && app_.route.is_session() && app_.page.checked_folder == app_.route.folder &&
             app_.opened_path == app_.route.folder;
    }));
    ASSERT_TRUE(app_.jobs.outcome.has_value());
    EXPECT_EQ(app_.jobs.outcome->text, c.outcome);
    EXPECT_FALSE(history_problem_card(shown_session(app_), app_.jobs, app_.palette).has_value());
    EXPECT_FALSE(sign_blocked_reason(shown_session(app_)).has_value());
  }
}

// A key rotation entry that names the forger's key as the next one, signed by that key in the name
// of the session's own contributor (whose signature it is not).
void forge_rotation(const fs::path& folder) {
  const core::ProjectPaths paths = paths_of(folder);
  tamsel::testing::ForgerKey forger;
  auto manifest = core::store::update_manifest(paths, [&](core::WorkManifest& m) -> Status {
    m.contributors.push_back(forger.contributor());
    return {};
  });
  ASSERT_TRUE(manifest.ok()) << manifest.error().chain();
  auto entries = core::store::open_project(folder)->entries;
  core::LedgerEntry f = entries.back();
  f.entry_id = core::uuid::new_v4();
  f.event_type = core::EventType::KeyRotation;
  f.key_rotation = core::KeyRotation{forger.id};
  f.causal_position = entries.size();
  f.parent_entry_hashes = {entries.back().entry_hash};
  f.notes = std::nullopt;
  f.entry_hash = core::signing::entry_hash(f).value();
  f.signature = core::signing::sign_hash(*forger.key, f.entry_hash);
  std::string line = read_all(paths.ledger_path);
  core::json::Writer w;
  f.write_json(w);
  write_all(paths.ledger_path, line + w.take() + "\n");
}

// What the header names as signers, for sound histories exactly as before (every contributor of the
// manifest, the last one as the signer), and never a contributor only the manifest lists.
TEST_F(Integrity, TheHeaderNamesOnlyContributorsTheHistoryIntroduced) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool sound;
    std::string signed_by;  // for a forged history
  };
  auto add_mallory = [](const fs::path& folder) {
    tamsel::testing::ForgerKey forger;
    auto m = core::store::update_manifest(paths_of(folder), [&](core::WorkManifest& manifest) -> Status {
      manifest.contributors.push_back(forger.contributor());
      return {};
    });
    ASSERT_TRUE(m.ok());
  };
  const std::vector<Case> cases{
      {"sound", [](const fs::path&) {}, true, ""},
      {"no take yet",
       [](const fs::path& folder) {
         fs::remove(paths_of(folder).ledger_path);
         std::ofstream(paths_of(folder).ledger_path).flush();
       },
       true, ""},
      {"rotated key",
       [](const fs::path& folder) {
         auto moved = ops::move_to_new_machine(
             ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, folder,
             std::string("Studio B"), false, [](const std::string&) {});
         ASSERT_TRUE(moved.ok()) << moved.error().chain();
       },
       true, ""},
      {"recovery",
       [](const fs::path& folder) {
         gui::testing::forget_keys(folder);
         auto recovered = ops::start_new_identity(
             ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, folder, "Bea");
         ASSERT_TRUE(recovered.ok()) << recovered.error().chain();
       },
       true, ""},
      {"a contributor only the manifest lists", add_mallory, false, "Signed by Ada"},
      {"a take signed by a contributor only the manifest lists",
       [](const fs::path& folder) { forge(folder, Forgery::UnknownSigner); }, false, "Signed by Ada"},
      {"a forged rotation to the forger's key", forge_rotation, false, "Signed by Ada"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = session("Header " + std::to_string(n++));
    ASSERT_NO_FATAL_FAILURE(c.make(folder));
    open(folder);
    ASSERT_EQ(page_view(shown_session(app_), folder.string()), PageView::Open);
    ASSERT_TRUE(frames_until([&] { return app_.has_key.has_value(); }));
    const core::WorkManifest& manifest = app_.opened_project()->manifest;
    ASSERT_TRUE(key_status(shown_session(app_)).has_value());
    if (c.sound) {
      EXPECT_FALSE(app_.page_cache->history_problem.has_value()) << app_.page_cache->history_problem->text;
      EXPECT_EQ(app_.page_cache->signed_by, signed_by(manifest));
      EXPECT_EQ(key_status(shown_session(app_))->signer, manifest.contributors.back().display_name);
    } else {
      EXPECT_EQ(app_.page_cache->signed_by, c.signed_by);
      EXPECT_EQ(key_status(shown_session(app_))->signer, "Ada");
      // A change of the manifest alone is read at once, and names nobody new either.
      add_mallory(folder);
      ASSERT_TRUE(frames_until([&] {
        return app_.opened_project()->manifest.contributors.size() == manifest.contributors.size() &&
               app_.page_cache->files.manifest == stamp_session(paths_of(folder)).manifest;
      }));
      EXPECT_EQ(app_.page_cache->signed_by, c.signed_by);
      EXPECT_EQ(key_status(shown_session(app_))->signer, "Ada");
    }
  }
  // The rotated and recovered sessions name their new contributors.
  EXPECT_EQ(header_identities(core::store::open_project(sessions_[3])->manifest,
                              introductions(core::store::open_project(sessions_[3])->entries))
                .signed_by,
            "Signed by Ada, Bea");
}

// A history whose first entry was edited (its note, nothing recomputed): the check vouches for no
// signer, so the header names "unknown" and the key state stays beside it; an edit further on leaves
// the first signer named.
TEST_F(Integrity, TheHeaderNamesTheSignerAsTheCheckSeesItAndKeepsTheKeyState) {
  struct Case {
    const char* what;
    std::size_t line;
    const char* note;
    std::string signer;
  };
  const Case cases[] = {{"entry #1's note edited", 0, "one", "unknown"},
                        {"entry #2's note edited", 1, "two", "Ada"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = session("Edited " + std::to_string(n++));
    const core::ProjectPaths paths = paths_of(folder);
    auto lines = lines_of(read_all(paths.ledger_path));
    const std::string quoted = std::string("\"") + c.note + "\"";
    const auto at = lines[c.line].find(quoted);
    ASSERT_NE(at, std::string::npos);
    lines[c.line].replace(at, quoted.size(), "\"edited\"");
    write_all(paths.ledger_path, joined(lines));
    open(folder);
    ASSERT_EQ(page_view(shown_session(app_), folder.string()), PageView::Open);
    ASSERT_TRUE(app_.page_cache->history_problem.has_value());
    EXPECT_EQ(app_.page_cache->history_problem->verified, std::optional<std::uint64_t>(c.line));
    EXPECT_EQ(app_.page_cache->signed_by, "Signed by " + c.signer);
    ASSERT_TRUE(frames_until([&] { return app_.has_key.has_value(); }));
    const auto key = key_status(shown_session(app_));
    ASSERT_TRUE(key.has_value()) << "the key state stays";
    EXPECT_EQ(key->state, KeyState::OnThisMachine);
    EXPECT_EQ(key->signer, c.signer);
  }
}

// "Open existing" on a folder the list names as one session while its pointer names another: the
// page says that the folder holds another session, and nothing says it opened; the list is left as
// it was. The folder of a listed session opens as before.
TEST_F(Integrity, OpenExistingOnAFolderOfAnotherSessionSaysOnlyThat) {
  gui::testing::ScriptedPicker picker;
  app_.ports.picker = &picker;
  const fs::path a = session("Session A");
  const fs::path b = session("Session B");
  const auto b_id = core::store::open_project(b)->manifest.work_id;
  fs::copy_file(b / ".tamsel", a / ".tamsel", fs::copy_options::overwrite_existing);
  const fs::path registry = core::registry::registry_path().value();
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"its pointer names a listed session", [] {}},
      {"its pointer names a session not on the list",
       [&] { ASSERT_TRUE(core::registry::remove_project(b_id).ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.make());
    const std::string listed = read_all(registry);
    app_.route = Route::overview();
    app_.jobs.outcome = Outcome{"earlier", true, std::nullopt};
    picker.answer(a);
    ASSERT_TRUE(session_list::open_existing(app_.jobs, app_.ports.picker));
    ASSERT_TRUE(frames_until(
        [&] { return !app_.busy() && page_view(shown_session(app_), a.string()) == PageView::CantOpen; }));
    EXPECT_EQ(app_.route, Route::session(a.string()));
    EXPECT_FALSE(app_.jobs.outcome.has_value()) << app_.jobs.outcome->text;
    const auto card = cant_open_card(app_.palette, a.string(), "Session A", app_.page_cache->failure,
                                     std::get<std::string>(*app_.opened), app_.page_cache->failure_line);
    EXPECT_EQ(card.title, "This folder holds another session.");
    EXPECT_EQ(card.second_line, a.string() + ": the folder now belongs to another session (" + b_id + ")");
    EXPECT_EQ(read_all(registry), listed) << "nothing added";
  }

  // A listed session's own folder: opened, as before.
  picker.answer(b);
  ASSERT_TRUE(session_list::open_existing(app_.jobs, app_.ports.picker));
  ASSERT_TRUE(frames_until(
      [&] { return !app_.busy() && page_view(shown_session(app_), b.string()) == PageView::Open; }));
  ASSERT_TRUE(app_.jobs.outcome.has_value());
  EXPECT_EQ(app_.jobs.outcome->text, "Project opened.");
}

TEST(SignedBy, TheHeadersSignerListIsBoundedWhateverTheManifestLists) {
  core::WorkManifest m;
  for (int i = 0; i < 100000; ++i)
    m.contributors.push_back({"id" + std::to_string(i), "Name " + std::to_string(i % 50000), "", "", {}, {}});
  const std::string text = signed_by(m);
  EXPECT_EQ(text.rfind("Signed by Name 0, Name 1, Name 2", 0), 0u);
  EXPECT_LE(text.size(), kSignedByMostBytes + 32);
  EXPECT_EQ(text.substr(text.size() - 5), ", \u2026");
  // A short list is whole.
  m.contributors.resize(3);
  m.contributors.push_back(m.contributors[1]);
  EXPECT_EQ(signed_by(m), "Signed by Name 0, Name 1, Name 2");
}

}  // namespace
}  // namespace tamsel::gui::session_page
