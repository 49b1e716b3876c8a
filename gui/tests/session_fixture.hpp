// Test helper: real sessions in a temporary folder, made and signed through the real store, the
// real credential store and the real take operation, and removed (keys included) at the end; and a
// session whose signed history holds every kind of entry.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/relink.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::testing {

namespace fs = std::filesystem;

// Writes a file last modified `age` ago, so that a take finds it settled at once.
inline void write_aged(const fs::path& file, const std::string& content,
                       std::chrono::seconds age = std::chrono::seconds(30)) {
  tamsel::testing::write_file(file, content);
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// Records a take of `files` as `type` with the session's working key.
inline void record(const fs::path& folder, const std::vector<fs::path>& files, core::EventType type,
                   std::optional<std::string> notes, bool keep_copies) {
  auto project = core::store::open_project(folder);
  ASSERT_TRUE(project.ok()) << project.error().chain();
  auto identity =
      core::keystore::find_signing_key(tamsel::testing::keyring(), project->manifest.contributors);
  ASSERT_TRUE(identity.ok()) << identity.error().chain();
  auto key = core::signing::key_from_secret(identity->secret_key.view());
  ASSERT_TRUE(key.ok());
  ops::Signer signer{identity->contributor.contributor_id, std::move(key).value()};
  auto take = ops::record_take(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()},
                               *project, signer, {files, notes, keep_copies, type});
  ASSERT_TRUE(take.ok()) << take.error().chain();
}

// Deletes every key of the session from the credential store.
inline void forget_keys(const fs::path& folder) {
  auto project = core::store::open_project(folder);
  if (!project.ok()) return;
  for (const auto& c : project->manifest.contributors)
    (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
}

// A session folder "Night Drive" with a project file and a bounce, whose history reads, oldest
// first: a watcher's save, a bounce, a take signed by hand with a note, a move to the machine
// "Studio B", a settings change (a recorded move of the folder), a new key after a loss, and one
// more take by that key. The keys it made are deleted again at the end of the test.
class FixtureSession {
 public:
  explicit FixtureSession(const fs::path& parent, const std::string& name = "Night Drive") {
    folder = parent / name;
    fs::create_directories(folder / "Bounces");
    write_aged(folder / "song.rpp", "<REAPER_PROJECT 0.1 \"6.0\"\n>\n");
    write_aged(folder / "Bounces" / "mix.wav", std::string(1536, 'a'));
    auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", name, true);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
    if (!made.ok()) return;
    work_id = made->work_id;
    record(folder, {folder / "song.rpp"}, core::EventType::SessionSave, std::nullopt, true);
    record(folder, {folder / "song.rpp", folder / "Bounces" / "mix.wav"}, core::EventType::BounceExport,
           std::string("first rough mix"), false);
    {
      EXPECT_TRUE(ops::sign_take(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()},
                                 folder, {.notes = "re-cut the bassline", .keep_copies = true})
                      .ok());
    }
    auto moved =
        ops::move_to_new_machine(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()},
                                 folder, std::string("Studio B"), false, [](const std::string&) {});
    EXPECT_TRUE(moved.ok()) << (moved.ok() ? "" : moved.error().chain());
    auto relinked =
        ops::relink_session(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()},
                            folder, work_id, (parent / "old place" / name).string());
    EXPECT_TRUE(relinked.ok()) << (relinked.ok() ? "" : relinked.error().chain());
    forget_keys(folder);
    auto recovered = ops::start_new_identity(
        ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, folder, "Ada Lovelace");
    EXPECT_TRUE(recovered.ok()) << (recovered.ok() ? "" : recovered.error().chain());
    write_aged(folder / "song.rpp", "<REAPER_PROJECT 0.1 \"6.0\"\n  <TRACK bass>\n>\n",
               std::chrono::seconds(20));
    record(folder, {folder / "song.rpp"}, core::EventType::ManualCheckpoint, std::string("harmonies"), true);
  }
  ~FixtureSession() { forget_keys(folder); }
  FixtureSession(const FixtureSession&) = delete;
  FixtureSession& operator=(const FixtureSession&) = delete;

  // Appends a line cut off mid-write to the ledger.
  void tear_tail(const std::string& partial = "{\"entry_id\":\"9c1a") const {
    auto project = core::store::open_project(folder);
    ASSERT_TRUE(project.ok());
    std::ofstream out(project->paths.ledger_path, std::ios::app | std::ios::binary);
    out << partial;
  }

  fs::path folder;
  std::string work_id;
};

class RealSessions {
 public:
  RealSessions() = default;
  RealSessions(const RealSessions&) = delete;
  RealSessions& operator=(const RealSessions&) = delete;
  ~RealSessions() {
    for (const auto& folder : made_) {
      auto p = core::store::open_project(folder);
      if (!p.ok()) continue;
      for (const auto& c : p->manifest.contributors)
        (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
    }
  }

  // A folder under the test's sessions folder holding `files` (name, content).
  std::filesystem::path folder(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& files) {
    const auto dir = root.path() / name;
    std::filesystem::create_directories(dir);
    for (const auto& [file, content] : files) write(dir / file, content);
    return dir;
  }

  // Writes a file dated an hour ago, so that a take need not wait for it to settle.
  static void write(const std::filesystem::path& file, const std::string& content) {
    write_aged(file, content, std::chrono::hours(1));
  }

  // Makes `dir` a session credited to `credit`.
  void track(const std::filesystem::path& dir, const std::string& credit, std::optional<std::string> title,
             bool keep_copies) {
    auto made =
        core::store::init_project(tamsel::testing::keyring(), dir, credit, std::move(title), keep_copies);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    made_.push_back(dir);
  }
  // Remembers a session made by the code under test, so that its keys are removed at the end.
  void adopt(const std::filesystem::path& dir) { made_.push_back(dir); }

  // Signs one take of the session in `dir` with the real operation.
  static void sign(const std::filesystem::path& dir, std::vector<std::filesystem::path> audio,
                   std::optional<std::string> note) {
    const auto signed_take =
        ops::sign_take(ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, dir,
                       {std::move(audio), std::move(note)});
    ASSERT_TRUE(signed_take.ok()) << signed_take.error().chain();
  }

  tamsel::testing::TempDir root;

 private:
  std::vector<std::filesystem::path> made_;
};

}  // namespace tamsel::gui::testing
