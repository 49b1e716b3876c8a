// The pack and preview operations over a real project: the store, the ledger append, the content
// store and the keys in the test runner's throwaway keyring.
#include "tamsel/ops/session/evidence_operations.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/platform/secret_service.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::keyring;
using tamsel::testing::known_ledgers;
using tamsel::testing::read_file;
using tamsel::testing::ScopedEnv;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// A stand-in for the desktop's viewer hand-off (an `xdg-open` that succeeds, alone on PATH) and a
// private runtime folder, for the life of the object.
struct FakeViewer {
  // The body runs after all members are initialised, so PATH already points at `bin` when the
  // script is written. The two environment settings are declared after the folders they name and
  // are therefore undone before those folders go.
  FakeViewer() { tamsel::testing::write_script(bin / "xdg-open", "exit 0\n"); }
  TempDir runtime;
  TempDir bin;
  ScopedEnv env_runtime{"XDG_RUNTIME_DIR", runtime.path().string()};
  ScopedEnv env_path{"PATH", bin.path().string()};
};

// Runs a shell command with its error output merged into its normal output. Returns the exit code,
// or -1 when the command could not be started or did not exit normally, for instance when a signal
// ended it.
int run_status(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  std::size_t n = 0;
  // The pipe is read to its end before pclose, so a command with much output neither blocks on a
  // full pipe nor loses its reader.
  std::string text;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A session of several takes recorded through the store, with copies in its content store.
class RealSession : public ::testing::Test {
 protected:
  // Take i holds "<REAPER i" and a mix of 2000 * i bytes, so take 2 has "<REAPER 2" and 4000
  // bytes. A failed ASSERT inside record() returns from record() alone, but googletest then skips
  // the test body.
  void SetUp() override {
    folder = sessions / "Night Drive";
    auto init = core::store::init_project(keyring(), folder, "Ada", std::string("Night Drive"), true);
    ASSERT_TRUE(init) << init.error().chain();
    contributor_id = init->contributor_id;
    for (int i = 1; i <= 3; ++i)
      record({{"Song.rpp", core::ContentType::DawSession, "<REAPER " + std::to_string(i)},
              {"mix.wav", core::ContentType::AudioBounce, std::string(2000 * i, 'w')}});
  }

  struct File {
    std::string name;
    core::ContentType type;
    std::string content;
  };

  // Records one take the long way: write each file, store its copy, list the references in a
  // draft, then sign and append the entry. Each call overwrites the files of the one before, so
  // older contents survive only in the content store.
  void record(const std::vector<File>& files) {
    // Opened anew for each take, so the entry is appended against the manifest as the previous
    // take left it.
    auto project = core::store::open_project(folder);
    ASSERT_TRUE(project) << project.error().chain();
    core::EntryDraft draft;
    draft.event_type = core::EventType::ManualCheckpoint;
    for (const auto& f : files) {
      write_file(folder / f.name, f.content);
      auto digest = hash_and_store(folder / f.name, project->paths.objects_dir);
      ASSERT_TRUE(digest) << digest.error().chain();
      core::ContentReference ref;
      ref.ref_id = "4c9c3ab5-8d55-4a89-9d2f-3a7a5f1e2b10";
      ref.content_type = f.type;
      ref.sha256_hash = digest->sha256;
      ref.byte_size = digest->byte_size;
      ref.storage = core::ContentStorage{"blob_store", f.name, false};
      draft.content_refs.push_back(ref);
    }
    // The key is fetched by contributor id, the one init_project returned, so the entry is signed
    // by a contributor the project knows.
    auto secret = core::keystore::load_key(keyring(), contributor_id);
    ASSERT_TRUE(secret) << secret.error().chain();
    auto key = core::signing::key_from_secret(secret->view());
    ASSERT_TRUE(key);
    auto entry = core::entry_builder::append_entry(known_ledgers(), project->paths, project->manifest,
                                                   contributor_id, *key, draft);
    ASSERT_TRUE(entry) << entry.error().chain();
    entry_ids.push_back(entry->entry_id);
  }

  // Reads the project from disk on each call, so a test sees what an operation really wrote. It
  // uses EXPECT because ASSERT cannot be used in a function that returns a value.
  core::OpenedProject opened() {
    auto project = core::store::open_project(folder);
    EXPECT_TRUE(project);
    return std::move(project).value();
  }

  ScopedTamselHome home;
  TempDir sessions;
  fs::path folder;
  std::string contributor_id;
  // In the order of recording: index 0 is take 1 and index 2 is take 3.
  std::vector<std::string> entry_ids;
};

TEST_F(RealSession, BuildsAVerifiablePackAndRecordsTheBuild) {
  TempDir dest;
  const auto pack =
      build_evidence_pack_now(keyring(), folder, entry_ids[1], true, true, true, dest.path() / "out");
  ASSERT_TRUE(pack) << pack.error().chain();
  // The name joins the title in lower case with a hyphen for its space, the first ten characters
  // of the take's local timestamp, and "_evidence".
  EXPECT_EQ(pack->filename(),
            "night-drive_" + opened().entries[1].timestamp_local.substr(0, 10) + "_evidence");
  // Collected into a set because a directory is listed in no particular order.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(*pack)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"Song.rpp", "mix.wav", "ledger.json", "certificate.pdf",
                                          "verify.txt", "signature.json"}));
  // The session folder holds "<REAPER 3" by now, so this content can only have come from the
  // stored copy of take 2.
  EXPECT_EQ(read_file(*pack / "Song.rpp"), "<REAPER 2");

  std::string out;
  const auto script = fs::path(TAMSEL_SOURCE_DIR) / "testing" / "tools" / "check_pack.py";
  // A separate Python program judges the pack, so the check does not rest on the code that built
  // it. Its output is shown if it fails.
  EXPECT_EQ(run_status("/usr/bin/python3 '" + script.string() + "' '" + pack->string() + "'", &out), 0)
      << out;

  const auto builds = opened().config.evidence_pack_builds;
  ASSERT_EQ(builds.size(), 1u);
  // The recorded time is in UTC, with the "T" right after a ten-character date.
  EXPECT_TRUE(builds[0].ends_with("+00:00")) << builds[0];
  EXPECT_EQ(builds[0][10], 'T');

  // The second build of the same take fails, and records nothing.
  const auto again =
      build_evidence_pack_now(keyring(), folder, entry_ids[1], true, true, true, dest.path() / "out");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already exists"), std::string::npos);
  EXPECT_EQ(opened().config.evidence_pack_builds.size(), 1u);
}

TEST_F(RealSession, AnUnwritableConfigDoesNotFailTheBuild) {
  const auto config = opened().paths.config_path;
  // A folder now occupies the config's lock path, so no lock file can be opened for writing there.
  fs::create_directory(config.string() + ".lock");
  TempDir dest;
  const auto pack =
      build_evidence_pack_now(keyring(), folder, entry_ids[2], false, false, false, dest.path());
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_TRUE(fs::exists(*pack / "signature.json"));
  // Shows that the obstacle worked: the pack was built, yet its build went unrecorded.
  EXPECT_TRUE(opened().config.evidence_pack_builds.empty());
}

TEST_F(RealSession, MissingKeysFailTheBuildButNotThePreview) {
  ASSERT_TRUE(core::keystore::delete_key(keyring(), contributor_id));
  TempDir dest;
  const auto pack =
      build_evidence_pack_now(keyring(), folder, entry_ids[0], true, true, true, dest.path() / "out");
  ASSERT_FALSE(pack);
  EXPECT_TRUE(pack.error().message.starts_with(
      "no signing key found in OS secure storage for any of this project's 1 recorded contributor(s)."))
      << pack.error().chain();
  // The missing key has to be noticed before the destination is created, or a failed build would
  // leave an empty folder behind.
  EXPECT_FALSE(fs::exists(dest.path() / "out"));

  FakeViewer viewer;
  // The preview is given no keyring, so it has to work from the project folder alone.
  const auto preview = open_certificate_preview_now(folder, entry_ids[0]);
  EXPECT_TRUE(preview) << preview.error().chain();
}

TEST_F(RealSession, PreviewWritesOneFilePerTakeAndHandsItToTheViewer) {
  FakeViewer viewer;
  // PATH holds only this folder, so the scripts below keep to shell builtins such as printf and
  // echo.
  const auto& bin = viewer.bin;
  // A stand-in viewer hand-off that records the path it was given.
  tamsel::testing::write_script(bin / "xdg-open",
                                "printf '%s\\n' \"$1\" >> \"" + (bin / "opened.txt").string() + "\"\n");

  ASSERT_TRUE(open_certificate_preview_now(folder, entry_ids[0]));
  ASSERT_TRUE(open_certificate_preview_now(folder, entry_ids[0]));
  ASSERT_TRUE(open_certificate_preview_now(folder, entry_ids[2]));
  const auto dir = *preview_folder();
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.insert(e.path().filename());
  // Three previews of two takes leave two files: the repeated take reuses its own name.
  EXPECT_EQ(files, (std::set<std::string>{"evidence-certificate-preview-" + entry_ids[0] + ".pdf",
                                          "evidence-certificate-preview-" + entry_ids[2] + ".pdf"}));
  const auto first = dir / ("evidence-certificate-preview-" + entry_ids[0] + ".pdf");
  // The script appends one line per call, so this checks the number and the order of the hand-offs
  // as well as the paths.
  EXPECT_EQ(read_file(bin / "opened.txt"),
            first.string() + "\n" + first.string() + "\n" +
                (dir / ("evidence-certificate-preview-" + entry_ids[2] + ".pdf")).string() + "\n");
  EXPECT_TRUE(read_file(first).starts_with("%PDF-"));
  // Nothing changed in the store.
  EXPECT_TRUE(opened().config.evidence_pack_builds.empty());

  // A link planted at the preview's place is not followed.
  const auto target = sessions / "victim.txt";
  write_file(target, "keep");
  // The earlier preview must go first, since a symlink cannot be created over an existing name.
  fs::remove(first);
  fs::create_symlink(target, first);
  EXPECT_FALSE(open_certificate_preview_now(folder, entry_ids[0]));
  EXPECT_EQ(read_file(target), "keep");

  // A failed hand-off is the operation's failure.
  write_file(bin / "xdg-open", "#!/bin/sh\necho 'no viewer here' >&2\nexit 3\n");
  // Uses take 3 because the link still sits at take 1's place and would make the call fail before
  // it reached the viewer.
  const auto failed = open_certificate_preview_now(folder, entry_ids[2]);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().chain().find("no viewer here"), std::string::npos) << failed.error().chain();
}

TEST_F(RealSession, UnknownTakesFailBothOperations) {
  TempDir dest;
  // A well-formed id that no take has, so the failure comes from the lookup and not from the id's
  // shape.
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  const auto pack = build_evidence_pack_now(keyring(), folder, unknown, true, true, true, dest.path());
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().message, "checkpoint not found in this project's history");
  const auto preview = open_certificate_preview_now(folder, unknown);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().message, "checkpoint not found in this project's history");
}

// Runs a build, a preview and a failing build on the same project at once; the failing one must
// not disturb the other two. The environment is set before the threads start, since changing it
// while others read it is a data race.
TEST_F(RealSession, OperationsRunTogetherOnWorkerThreads) {
  TempDir dest;
  FakeViewer viewer;

  // Each worker writes only its own result, and these are read after the joins, so no lock is
  // needed.
  std::optional<Result<fs::path>> pack;
  std::optional<Status> preview;
  std::optional<Result<fs::path>> failing;
  std::thread pack_worker([&] {
    pack = build_evidence_pack_now(keyring(), folder, entry_ids[2], true, true, true, dest.path());
  });
  std::thread preview_worker([&] { preview = open_certificate_preview_now(folder, entry_ids[2]); });
  std::thread failing_worker([&] {
    failing = build_evidence_pack_now(keyring(), folder, "not-a-take", true, true, true, dest.path());
  });
  // All three are joined before any ASSERT, because an early return with a running thread would
  // end the process.
  pack_worker.join();
  preview_worker.join();
  failing_worker.join();

  ASSERT_TRUE(pack.has_value() && preview.has_value() && failing.has_value());
  ASSERT_TRUE(pack->ok()) << pack->error().chain();
  EXPECT_TRUE(fs::exists(**pack / "signature.json"));
  EXPECT_TRUE(preview->ok()) << preview->error().chain();
  ASSERT_FALSE(failing->ok());
  EXPECT_EQ(failing->error().message, "checkpoint not found in this project's history");
}

}  // namespace
}  // namespace tamsel::ops
