// The evidence-pack dialog: its take rows, the options in force and the file count, a certificate
// model built once per chosen take and session state on a worker while the dialog says it is loading
// (an answer for an earlier choice or state dropped, a history that does not read shown), the chosen
// take forgotten on close and on another session, and, against the real store and keyring, a pack
// built from the dialog that an outside check verifies, a second build refused, and the certificate
// preview handed to the opener.
#include "features/pack_builder/pack_builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "dialog_driver.hpp"
#include "features/pack_builder/pack_builder_view.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "scripted_ports.hpp"
#include "session_fixture.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/environment.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using testing::ActionButton;
using testing::AppHarness;
using testing::Headless;
using testing::RealSessions;
using testing::RecordingOpener;
using testing::ScriptedPicker;

const std::vector<ActionButton> kButtons = {
    {"Build pack", Icon::Package}, {"Preview certificate"}, {"Cancel"}};

// Real workers that start only when the test lets them: what the window sees while a view is made.
class HeldLauncher final : public JobLauncher {
 public:
  explicit HeldLauncher(JobLauncher& real) : real_(real) {}
  Status launch(std::function<void()> work) override {
    held_.push_back(std::move(work));
    return {};
  }
  // Starts every worker held so far.
  void release() {
    for (auto& work : std::exchange(held_, {})) EXPECT_TRUE(real_.launch(std::move(work)).ok());
  }
  [[nodiscard]] std::size_t held() const { return held_.size(); }

 private:
  JobLauncher& real_;
  std::vector<std::function<void()>> held_;
};

class PackBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    night =
        sessions.folder("Night Drive", {{"Night Drive.rpp", "<REAPER_PROJECT 1"}, {"mix.wav", "RIFF one"}});
    sessions.track(night, "Ada Lovelace", std::string("Night Drive"), true);
    RealSessions::sign(night, {night / "mix.wav"}, std::string("rough mix"));
    RealSessions::write(night / "Night Drive.rpp", "<REAPER_PROJECT 2");
    RealSessions::sign(night, {}, std::nullopt);
  }

  GuiApp app_on(const fs::path& folder) {
    GuiApp app = h.bare_app();
    app.ports.picker = &picker;
    app.ports.opener = &opener;
    open(app, folder);
    return app;
  }
  // The session page's opened session, read again as the router does after a result.
  static void open(GuiApp& app, const fs::path& folder) {
    auto project = core::store::open_project(folder);
    ASSERT_TRUE(project.ok()) << project.error().chain();
    app.route = Route::session(folder.string());
    app.opened_path = folder.string();
    app.opened = OpenedSession(std::in_place_type<core::OpenedProject>, std::move(project).value());
  }

  // Readies the dialog again and again (taking in what its workers answer) until its view is the one
  // of the chosen take and the session's state; that view, or none when the dialog closed.
  static const pack_builder::PackView* ready(GuiApp& app) {
    std::optional<pack_builder::PackFrame> frame;
    EXPECT_TRUE(AppHarness::run_until(app, [&] {
      frame = pack_builder::prepare(app.pack, pack_builder::parts_of(app));
      return !frame || frame->ready;
    }));
    return frame && frame->ready ? frame->view : nullptr;
  }
  // Draws frames until the dialog's view is ready.
  static void draw_until_ready(GuiApp& app, Headless& ui, const std::function<void()>& draw) {
    EXPECT_TRUE(AppHarness::run_until(app, [&] {
      ui.frame(draw);
      const auto frame = pack_builder::prepare(app.pack, pack_builder::parts_of(app));
      return !frame || frame->ready;
    }));
  }

  // The dialog of the session in `night`, open, drawn headless; `draw` runs one frame's part.
  struct OpenDialog {
    GuiApp app;
    std::string folder;
    std::function<void()> draw;
  };
  std::unique_ptr<OpenDialog> open_dialog(Headless& ui) {
    auto d = std::make_unique<OpenDialog>(OpenDialog{app_on(night), night.string(), {}});
    d->app.palette = ui.palette;
    d->app.pack.pack_open = true;
    d->draw = [this, d = d.get()] {
      drain_job_results(d->app);
      if (d->app.opened_path != d->folder) open(d->app, night);
      pack_builder::evidence_pack_dialog(d->app.pack, d->app.palette, pack_builder::parts_of(d->app),
                                         d->folder);
    };
    for (int i = 0; i < 3; ++i) ui.frame(d->draw);
    draw_until_ready(d->app, ui, d->draw);
    return d;
  }

  AppHarness h;
  ScriptedPicker picker;
  RecordingOpener opener;
  RealSessions sessions;
  fs::path night;
};

TEST_F(PackBuilder, RowsFollowTheLedgerAndTimesShowLocally) {
  GuiApp app = app_on(night);
  const auto rows = pack_builder::take_rows(*app.opened_project());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].position, 0u);
  EXPECT_EQ(rows[0].signer, "Ada Lovelace");
  EXPECT_EQ(rows[0].note, std::optional<std::string>("rough mix"));
  EXPECT_EQ(rows[0].file_count, 2u);
  EXPECT_EQ(rows[1].note, std::nullopt);
  EXPECT_EQ(rows[1].file_count, 1u);

  core::OpenedProject stranger = *app.opened_project();
  stranger.entries[0].contributor_id = "someone-else";
  EXPECT_EQ(pack_builder::take_rows(stranger)[0].signer, "unknown");

  // Local time, whatever offset the take was stored with.
  {
    tamsel::testing::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    pack_builder::PackTakeRow row{"id", "2025-03-05T14:07:00+01:00", "Ada", std::string(""), 0, 1};
    EXPECT_EQ(pack_builder::take_subline(row), "5 Mar 2025, 13:07 \u00b7 Ada");
    EXPECT_EQ(pack_builder::take_line(0, row.time), "Take 1 \u00b7 5 Mar 2025, 13:07");
    EXPECT_EQ(pack_builder::quoted_note(""), "\u201c\u201d");
    EXPECT_EQ(evidence::take_label(0, row.time), "Take 1 \u00b7 5 Mar 2025, 14:07")
        << "the certificate keeps it";
  }
  ::tzset();
}

// The rows are kept compact; each one asked for is the entry's row as it was made before.
TEST_F(PackBuilder, CompactRowsGiveBackEachEntrysRow) {
  core::WorkManifest manifest;
  manifest.contributors.push_back({"a", "Ada Lovelace", "", ""});
  manifest.contributors.push_back({"b", "Bo", "", ""});
  auto entry = [](std::string id, std::string contributor, std::optional<std::string> note,
                  std::size_t files) {
    core::LedgerEntry e;
    e.entry_id = std::move(id);
    e.contributor_id = std::move(contributor);
    e.timestamp_local = "2025-03-05T14:07:00+01:00";
    e.notes = std::move(note);
    e.content_refs.resize(files);
    e.causal_position = files * 10;
    return e;
  };
  const std::vector<core::LedgerEntry> entries = {
      entry("e-1", "b", std::string(), 0),            // an empty note is a note
      entry("e-2", "someone-else", std::nullopt, 3),  // not in the manifest
      entry("e-3", "a", std::string("\u00fcber \u201cquoted\u201d, long note"), 1)};
  const std::vector<pack_builder::PackTakeRow> expected = {
      {"e-1", "2025-03-05T14:07:00+01:00", "Bo", std::string(), 0, 0},
      {"e-2", "2025-03-05T14:07:00+01:00", "unknown", std::nullopt, 30, 3},
      {"e-3", "2025-03-05T14:07:00+01:00", "Ada Lovelace",
       std::string("\u00fcber \u201cquoted\u201d, long note"), 10, 1}};
  const pack_builder::PackRows rows = pack_builder::take_rows(manifest, entries);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i], expected[i]);
    EXPECT_EQ(rows.entry_id(i), expected[i].entry_id);
    EXPECT_EQ(rows.has_note(i), expected[i].note.has_value());
    EXPECT_EQ(pack_builder::take_row_height(rows.has_note(i)), pack_builder::take_row_height(expected[i]));
  }
  EXPECT_TRUE(pack_builder::take_rows(manifest, {}).empty());
}

TEST_F(PackBuilder, OptionsInForceGiveTheFileCount) {
  evidence::CertificateFile present{"a", "00", 1, true};
  evidence::CertificateFile gone{"a", "00", 1, false};
  struct Case {
    const char* name;
    std::optional<evidence::CertificateFile> project;
    std::optional<evidence::CertificateFile> audio;
    bool verify_ticked;
    int count;
  };
  const Case cases[] = {
      {"both copies, all ticked", present, present, true, 5},
      {"no audio in the take", present, std::nullopt, true, 4},
      {"copies never kept", gone, gone, true, 3},
      {"verify.txt unticked", present, present, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    evidence::CertificateModel model;
    model.project_file = c.project;
    model.audio_file = c.audio;
    PackBuilderState choices;
    choices.pack_include_verify_txt = c.verify_ticked;
    const auto f = pack_builder::in_force(choices, &model);
    EXPECT_EQ(pack_builder::files_in_pack(f), c.count);
    EXPECT_EQ(pack_builder::files_label(f), std::to_string(c.count) + " of 5 files");
    EXPECT_TRUE(choices.pack_include_audio) << "the stored choice is kept";
  }
}

TEST_F(PackBuilder, TheModelIsBuiltOncePerTakeAndSessionState) {
  GuiApp app = app_on(night);
  app.pack.pack_open = true;
  const auto* view = ready(app);
  ASSERT_NE(view, nullptr);
  const std::string newest = app.opened_project()->entries.back().entry_id;
  const std::string first = app.opened_project()->entries.front().entry_id;
  EXPECT_EQ(view->chosen_id, newest) << "no choice: the newest entry";
  ASSERT_TRUE(view->model.has_value());
  for (int i = 0; i < 5; ++i) pack_builder::prepare(app.pack, pack_builder::parts_of(app));
  EXPECT_EQ(app.pack.view.models_built, 1u);

  pack_builder::choose(app.pack, app.opened_project(), first);
  view = ready(app);
  EXPECT_EQ(view->chosen_id, first);
  EXPECT_EQ(view->model->causal_position, 0u);
  pack_builder::prepare(app.pack, pack_builder::parts_of(app));
  EXPECT_EQ(app.pack.view.models_built, 2u);

  // A new take is a new session state.
  RealSessions::write(night / "Night Drive.rpp", "<REAPER_PROJECT 3");
  RealSessions::sign(night, {}, std::nullopt);
  open(app, night);
  view = ready(app);
  EXPECT_EQ(app.pack.view.models_built, 3u);
  EXPECT_EQ(view->rows.size(), 3u);
  EXPECT_EQ(view->chosen_id, first) << "the choice stays with its session";

  // Removing the saved copies is one too: the audio's copy is no longer available.
  for (const auto& e : fs::directory_iterator(app.opened_project()->paths.objects_dir)) fs::remove(e.path());
  view = ready(app);
  EXPECT_EQ(app.pack.view.models_built, 4u);
  ASSERT_TRUE(view->model->audio_file.has_value());
  EXPECT_FALSE(view->model->audio_file->copy_available);
}

// The view is made on a worker: until it arrives the dialog says it is loading and builds nothing;
// then it holds the rows and the model the session's entries give.
TEST_F(PackBuilder, TheDialogLoadsItsViewOnAWorker) {
  Headless ui;
  HeldLauncher held(h.launcher);
  GuiApp app = app_on(night);
  app.ports.jobs = &held;
  app.jobs.launcher = &held;
  app.palette = ui.palette;
  app.pack.pack_open = true;
  const core::OpenedProject project = *app.opened_project();
  const std::string first = project.entries.front().entry_id;
  const auto draw = [&] {
    pack_builder::evidence_pack_dialog(app.pack, app.palette, pack_builder::parts_of(app), night.string());
  };

  auto frame = pack_builder::prepare(app.pack, pack_builder::parts_of(app));
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->ready);
  EXPECT_EQ(frame->view, nullptr) << "no rows of this session yet";
  EXPECT_EQ(held.held(), 1u) << "one worker asked for";
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  ASSERT_TRUE(testing::window_shown("##evidence_pack")) << "the dialog opens at once";
  const ImVec2 build = testing::action_button("##evidence_pack", kButtons, 0);
  picker.answer(std::nullopt);
  ui.click(build.x, build.y, draw);
  EXPECT_TRUE(picker.asked.empty()) << "Build pack is disabled while loading";
  EXPECT_EQ(held.held(), 1u) << "a frame asks for nothing more while its view is being made";

  held.release();
  const pack_builder::PackView* view = ready(app);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->rows, pack_builder::take_rows(project));
  EXPECT_EQ(view->list_tops, (std::vector<float>{0, 46}));
  EXPECT_EQ(view->list_height, 46 + 62);
  EXPECT_EQ(view->chosen_id, project.entries.back().entry_id);
  auto model = evidence::certificate_model(project.manifest, project.entries, project.paths.objects_dir,
                                           project.entries.back().entry_id);
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(view->model, std::optional(*model));
  EXPECT_FALSE(view->error.has_value());

  // Another take: its rows stay in the list, that take marked, while its model is made.
  pack_builder::choose(app.pack, app.opened_project(), first);
  frame = pack_builder::prepare(app.pack, pack_builder::parts_of(app));
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->ready);
  ASSERT_NE(frame->view, nullptr);
  EXPECT_EQ(frame->view->rows.size(), 2u);
  EXPECT_EQ(frame->chosen, first);
  ui.frame(draw);
  ui.click(build.x, build.y, draw);
  EXPECT_TRUE(picker.asked.empty()) << "Build pack is disabled while loading";
  held.release();
  view = ready(app);
  ASSERT_NE(view, nullptr);
  model = evidence::certificate_model(project.manifest, project.entries, project.paths.objects_dir, first);
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(view->model, std::optional(*model));
  EXPECT_EQ(view->model->causal_position, 0u);
  EXPECT_EQ(app.pack.view.models_built, 2u);
}

// Views come one at a time; one made for a choice or a session state that has changed since is
// dropped, whether it was told so while it was made or only answered late.
TEST_F(PackBuilder, AnAnswerForAnEarlierKeyIsDropped) {
  HeldLauncher held(h.launcher);
  GuiApp app = app_on(night);
  app.ports.jobs = &held;
  app.jobs.launcher = &held;
  app.pack.pack_open = true;
  const std::string first = app.opened_project()->entries.front().entry_id;
  const std::string newest = app.opened_project()->entries.back().entry_id;
  auto finished = [&] { return AppHarness::run_until(app, [&] { return h.launcher.running.load() == 0; }); };

  ASSERT_FALSE(
      pack_builder::prepare(app.pack, pack_builder::parts_of(app))->ready);  // the newest take asked for
  pack_builder::choose(app.pack, app.opened_project(), first);
  ASSERT_FALSE(pack_builder::prepare(app.pack, pack_builder::parts_of(app))->ready);
  EXPECT_EQ(held.held(), 1u) << "the next one waits for the one being made";
  held.release();
  ASSERT_TRUE(finished());
  auto frame = pack_builder::prepare(
      app.pack, pack_builder::parts_of(app));  // its answer taken in, the first take asked for
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->ready);
  EXPECT_EQ(frame->view, nullptr) << "the answer for the newest take is not shown";
  EXPECT_TRUE(app.pack.view.making.has_value());
  EXPECT_EQ(app.pack.view.models_built, 2u);

  // Answered complete, but only taken in after the choice changed again.
  held.release();
  ASSERT_TRUE(finished());
  pack_builder::choose(app.pack, app.opened_project(), newest);
  frame = pack_builder::prepare(app.pack, pack_builder::parts_of(app));
  EXPECT_FALSE(frame->ready);
  EXPECT_EQ(frame->view, nullptr) << "the answer for the first take is not shown";
  EXPECT_EQ(frame->chosen, newest);
  held.release();
  const auto* view = ready(app);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->chosen_id, newest);
  EXPECT_EQ(view->model->causal_position, 1u);
  EXPECT_EQ(app.pack.view.models_built, 3u);
}

// The model is made as the ledger is read, the chain verified up to the chosen take: the same model
// the certificate is drawn from, also when the chain breaks after the take, or before it.
TEST_F(PackBuilder, TheModelMadeWhileReadingIsTheCertificatesModel) {
  GuiApp app = app_on(night);
  app.pack.pack_open = true;
  const core::ProjectPaths paths = app.opened_project()->paths;
  // The second take's stored fingerprint altered: its hash no longer matches.
  std::string text = read_file(paths.ledger_path);
  const std::size_t second = text.find('\n') + 1;
  const std::size_t at = text.find("\"sha256_hash\":\"", second) + 15;
  ASSERT_LT(at, text.find('\n', second));
  text[at] = text[at] == '0' ? '1' : '0';
  tamsel::testing::write_file(paths.ledger_path, text);
  auto read = core::store::read_ledger(paths.ledger_path);
  ASSERT_TRUE(read.ok());
  const std::vector<core::LedgerEntry>& entries = read->entries;
  ASSERT_EQ(entries.size(), 2u);

  struct Case {
    const char* name;
    std::optional<std::string> choice;
    std::string take;
    std::string_view verdict;
  };
  const Case cases[] = {
      {"none: the newest, after the break", std::nullopt, entries[1].entry_id, evidence::kIssueFound},
      {"the first take, before the break", entries[0].entry_id, entries[0].entry_id,
       evidence::kVerifiedNoGaps},
      {"a take not in the history: the newest", std::string("gone"), entries[1].entry_id,
       evidence::kIssueFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.pack.pack_take_id = c.choice;
    const auto* view = ready(app);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->chosen_id, c.take);
    auto model =
        evidence::certificate_model(app.opened_project()->manifest, entries, paths.objects_dir, c.take);
    ASSERT_TRUE(model.ok());
    EXPECT_EQ(view->model, std::optional(*model));
    EXPECT_EQ(view->model->verification_summary, c.verdict);
  }
}

// A ledger that no longer reads: the dialog says why, with the read's own words, and builds nothing.
TEST_F(PackBuilder, AHistoryThatDoesNotReadSaysSoInTheDialog) {
  Headless ui;
  GuiApp app = app_on(night);
  app.palette = ui.palette;
  app.pack.pack_open = true;
  // The page shows the session as it read it; its ledger no longer reads since.
  const fs::path ledger = app.opened_project()->paths.ledger_path;
  tamsel::testing::write_file(ledger, "{\"not\": \"an entry\"}\n" + read_file(ledger));
  const auto draw = [&] {
    pack_builder::evidence_pack_dialog(app.pack, app.palette, pack_builder::parts_of(app), night.string());
  };
  draw_until_ready(app, ui, draw);

  const auto* view = ready(app);
  ASSERT_NE(view, nullptr);
  const std::string expected = core::store::read_ledger(ledger)
                                   .context("failed to read " + core::display_path(ledger))
                                   .error()
                                   .chain();
  EXPECT_NE(expected.find("line 1"), std::string::npos) << expected;
  EXPECT_EQ(view->error, std::optional(expected)) << "the read's own words";
  EXPECT_TRUE(view->rows.empty());
  EXPECT_FALSE(view->model.has_value());

  const ImVec2 build = testing::action_button("##evidence_pack", kButtons, 0);
  picker.answer(std::nullopt);
  ui.click(build.x, build.y, draw);
  EXPECT_TRUE(picker.asked.empty()) << "nothing to build";
  EXPECT_TRUE(app.pack.pack_open);
}

TEST_F(PackBuilder, TheChosenTakeIsForgottenOnCloseAndOnAnotherSession) {
  const fs::path other = sessions.folder("Other", {{"Other.rpp", "<REAPER_PROJECT"}});
  sessions.track(other, "Ada Lovelace", std::nullopt, false);
  RealSessions::sign(other, {}, std::nullopt);

  GuiApp app = app_on(night);
  app.pack.pack_open = true;
  const std::string first = app.opened_project()->entries.front().entry_id;
  pack_builder::choose(app.pack, app.opened_project(), first);
  pack_builder::close(app.pack);
  EXPECT_FALSE(app.pack.pack_open);
  EXPECT_FALSE(app.pack.pack_take_id);

  app.pack.pack_open = true;
  pack_builder::choose(app.pack, app.opened_project(), first);
  open(app, other);
  const auto* view = ready(app);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(app.pack.pack_take_id) << "a choice of another session is dropped";
  EXPECT_EQ(view->chosen_id, app.opened_project()->entries.back().entry_id);

  // A session without entries closes the dialog.
  const fs::path blank = sessions.folder("Blank", {{"Blank.rpp", "<REAPER_PROJECT"}});
  sessions.track(blank, "Ada Lovelace", std::nullopt, false);
  open(app, blank);
  EXPECT_FALSE(pack_builder::prepare(app.pack, pack_builder::parts_of(app)).has_value());
  EXPECT_FALSE(app.pack.pack_open);
}

// The dialog headless against the real store: the pack it builds passes the outside check.
TEST_F(PackBuilder, TheDialogBuildsAPackThatAnOutsideCheckVerifies) {
  Headless ui;
  auto dialog = open_dialog(ui);
  GuiApp& app = dialog->app;
  const auto& draw = dialog->draw;
  ASSERT_TRUE(testing::window_shown("##evidence_pack"));

  // The first take, verify.txt left out.
  const std::string first = app.opened_project()->entries.front().entry_id;
  pack_builder::choose(app.pack, app.opened_project(), first);
  app.pack.pack_include_verify_txt = false;
  draw_until_ready(app, ui, draw);
  TempDir out;
  picker.answer(std::nullopt);  // the first time the user cancels the picker
  picker.answer(out.path());
  const ImVec2 build = testing::action_button("##evidence_pack", kButtons, 0);
  ui.click(build.x, build.y, draw);
  EXPECT_FALSE(app.busy()) << "a cancelled picker starts nothing";
  ASSERT_EQ(picker.asked.size(), 1u);
  EXPECT_EQ(picker.asked[0].title, "Choose where to save the evidence pack");
  EXPECT_TRUE(picker.asked[0].start_folder.has_value());

  ui.click(build.x, build.y, draw);
  ASSERT_TRUE(app.busy());
  EXPECT_EQ(app.jobs.pending, JobKind::BuildEvidencePack);
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    ui.frame(draw);
    return !app.busy();
  }));
  ASSERT_TRUE(app.jobs.outcome && app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_FALSE(app.pack.pack_open) << "a built pack closes the dialog";
  EXPECT_FALSE(app.pack.pack_take_id);

  std::vector<fs::path> packs;
  for (const auto& e : fs::directory_iterator(out.path())) packs.push_back(e.path());
  ASSERT_EQ(packs.size(), 1u);
  const fs::path pack = packs[0];
  EXPECT_EQ(app.jobs.outcome->text, "Evidence pack built at " + pack.string() + ".");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(pack)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Night Drive.rpp", "mix.wav", "ledger.json", "certificate.pdf",
                                          "signature.json"}));
  EXPECT_EQ(read_file(pack / "Night Drive.rpp"), "<REAPER_PROJECT 1") << "the file as it stood at that take";
  const fs::path script = fs::path(TAMSEL_SOURCE_DIR) / "testing" / "tools" / "check_pack.py";
  auto checked = platform::process::run("/usr/bin/python3", {script.string(), pack.string()});
  ASSERT_TRUE(checked.ok());
  EXPECT_TRUE(checked->succeeded()) << checked->out << checked->err;
  EXPECT_EQ(checked->out, "OK\n");

  // The same take into the same folder again: the operation's text, the dialog stays, nothing is left.
  app.pack.pack_open = true;
  pack_builder::choose(app.pack, app.opened_project(), first);
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  draw_until_ready(app, ui, draw);
  picker.answer(out.path());
  ui.click(build.x, build.y, draw);
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    ui.frame(draw);
    return !app.busy();
  }));
  ASSERT_TRUE(app.jobs.outcome && !app.jobs.outcome->ok);
  EXPECT_NE(app.jobs.outcome->text.find("already exists"), std::string::npos) << app.jobs.outcome->text;
  EXPECT_TRUE(app.pack.pack_open);
  // The error shows in the dialog that is still open over the page, not only behind it.
  EXPECT_EQ(dialog_error(app, JobDialog::EvidencePack), app.jobs.outcome->text);
  EXPECT_FALSE(dialog_error(app, JobDialog::SavedFiles).has_value());
  EXPECT_FALSE(dialog_error(app, JobDialog::WizardDetails).has_value());
  EXPECT_EQ(app.pack.pack_take_id, std::optional<std::string>(first));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.path())) ++left;
  EXPECT_EQ(left, 1u) << "the failed build left nothing of its own";
}

TEST_F(PackBuilder, ThePreviewOpensThroughTheOpenerAndCancelCloses) {
  Headless ui;
  auto dialog = open_dialog(ui);
  GuiApp& app = dialog->app;
  const auto& draw = dialog->draw;
  const ImVec2 preview = testing::action_button("##evidence_pack", kButtons, 1);
  ui.click(preview.x, preview.y, draw);
  ASSERT_TRUE(app.busy());
  EXPECT_EQ(app.jobs.pending, JobKind::OpenCertificate);
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    ui.frame(draw);
    return !app.busy();
  }));
  EXPECT_FALSE(app.jobs.outcome.has_value()) << "a preview shows no outcome";
  EXPECT_TRUE(app.pack.pack_open) << "the dialog stays open";
  const auto opened = opener.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string newest = app.opened_project()->entries.back().entry_id;
  EXPECT_EQ(opened[0].filename(), "evidence-certificate-preview-" + newest + ".pdf");
  EXPECT_EQ(read_file(opened[0]).substr(0, 5), "%PDF-");

  const ImVec2 cancel = testing::action_button("##evidence_pack", kButtons, 2);
  ui.click(cancel.x, cancel.y, draw);
  EXPECT_FALSE(app.pack.pack_open);
  EXPECT_FALSE(app.pack.pack_take_id);
}

TEST_F(PackBuilder, EscapeClosesAndForgetsTheChoice) {
  Headless ui;
  auto dialog = open_dialog(ui);
  GuiApp& app = dialog->app;
  pack_builder::choose(app.pack, app.opened_project(), app.opened_project()->entries.front().entry_id);
  const auto& draw = dialog->draw;
  ui.frame(draw);
  ui.tap(testing::kEscape, draw);
  EXPECT_FALSE(app.pack.pack_open);
  EXPECT_FALSE(app.pack.pack_take_id);
}

}  // namespace
}  // namespace tamsel::gui
