// Every session operation started for the desktop application sends exactly one message of its
// own kind, also when it fails.
#include <gtest/gtest.h>

#include <thread>

#include "session_fixture.hpp"
#include "tamsel/ops/keys/key_backup_op.hpp"
#include "tamsel/ops/keys/key_restore.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/ops/session/relink.hpp"
#include "tamsel/ops/session/session_list.hpp"
#include "tamsel/ops/session/stop_tracking.hpp"
#include "tamsel/ops/session/storage.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

// Runs `start` on a worker thread, as the shell does, and returns every message it sent.
std::vector<JobResult> run_on_worker(const std::function<void(Sender<JobResult>)>& start) {
  auto [tx, rx] = make_channel<JobResult>();
  std::thread worker([&start, tx = std::move(tx)]() mutable { start(std::move(tx)); });
  worker.join();
  std::vector<JobResult> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  return out;
}

template <typename Kind>
std::string error_of(const std::vector<JobResult>& messages) {
  EXPECT_EQ(messages.size(), 1u);
  if (messages.size() != 1) return {};
  const Kind* kind = messages[0].get_if<Kind>();
  EXPECT_NE(kind, nullptr);
  if (kind == nullptr) return {};
  EXPECT_FALSE(kind->result.ok());
  return kind->result.ok() ? std::string() : kind->result.error().chain();
}

TEST(OperationJobs, EachSendsOneErrorOfItsKindForAFolderThatIsNoSession) {
  ScopedTamselHome home;
  TempDir dir;
  const fs::path f = dir.path();
  const std::string not_a_project = "is not a tamsel project";
  using J = JobResult;

  EXPECT_NE(
      error_of<J::HistoryChecked>(run_on_worker([&](auto tx) { check_history(f, tx); })).find(not_a_project),
      std::string::npos);
  EXPECT_NE(
      error_of<J::StorageScanned>(run_on_worker([&](auto tx) { scan_storage(f, tx); })).find(not_a_project),
      std::string::npos);
  EXPECT_NE(error_of<J::CopiesRemoved>(run_on_worker([&](auto tx) {
              remove_saved_copies(f, {}, tx);
            })).find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of<J::StorageSettingsSaved>(run_on_worker([&](auto tx) {
              save_storage_settings(f, core::RetentionPolicy{}, tx);
            })).find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of<J::HistoryDeleted>(run_on_worker([&](auto tx) {
              stop_tracking(keyring(), f, tx);
            })).find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of<J::KeyBackedUp>(run_on_worker([&](auto tx) {
              back_up_key(keyring(), f, f / "key.json", core::SecretText("passphrase"), tx);
            })).find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of<J::KeyRestored>(run_on_worker([&](auto tx) {
              restore_key(keyring(), f, f / "key.json", core::SecretText("passphrase"), tx);
            })).find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of<J::KeyRotated>(run_on_worker([&](auto tx) {
              move_to_new_machine(signing(), f, std::nullopt, false, tx);
            })).find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of<J::IdentityRecovered>(run_on_worker([&](auto tx) {
              start_new_identity(signing(), f, "Ada", tx);
            })).find(not_a_project),
            std::string::npos);
  EXPECT_NE(
      error_of<J::Renamed>(run_on_worker([&](auto tx) { rename_session(f, "New", tx); })).find(not_a_project),
      std::string::npos);
  EXPECT_NE(
      error_of<J::ProjectAdded>(run_on_worker([&](auto tx) { add_to_registry(f, tx); })).find(not_a_project),
      std::string::npos);
  EXPECT_EQ(error_of<J::DawFilesScanned>(run_on_worker([&](auto tx) {
              scan_for_sessions(f / "missing", tx);
            })).rfind("failed to read ", 0),
            0u);
  EXPECT_EQ(error_of<J::ProjectCreated>(run_on_worker([&](auto tx) {
              isolate_copy(keyring(), f, "missing.als", std::nullopt, "Ada", false, tx);
            })).rfind("--isolate file ", 0),
            0u);
  EXPECT_EQ(error_of<J::SessionRelinked>(run_on_worker([&](auto tx) {
              relink_session(signing(), f, "id", "old", tx);
            })).rfind("this folder doesn't look like a Quaverlyn session: ", 0),
            0u);
}

TEST(OperationJobs, SuccessesCarryTheirValues) {
  ScopedTamselHome home;
  TempDir dir;
  const auto made = testing::make_session(dir / "song", std::string("Song"));
  testing::sign_entry(dir / "song");

  auto checked = run_on_worker([&](auto tx) { check_history(dir / "song", tx); });
  ASSERT_EQ(checked.size(), 1u);
  const auto* history = checked[0].get_if<JobResult::HistoryChecked>();
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(history->result.ok());
  EXPECT_EQ(history->result->entries_verified, 1u);

  auto swept = run_on_worker([&](auto tx) { check_everything(tx); });
  ASSERT_EQ(swept.size(), 1u);
  const auto* sweep = swept[0].get_if<JobResult::SweepFinished>();
  ASSERT_NE(sweep, nullptr);
  EXPECT_EQ(sweep->summary.sessions_verified, 1u);

  auto renamed = run_on_worker([&](auto tx) { rename_session(dir / "song", "  Better  ", tx); });
  ASSERT_EQ(renamed.size(), 1u);
  ASSERT_NE(renamed[0].get_if<JobResult::Renamed>(), nullptr);
  EXPECT_EQ(*renamed[0].get_if<JobResult::Renamed>()->result, "Better");

  auto [flag_tx, flag_rx] = make_channel<bool>();
  check_signing_key(keyring(), testing::open(dir / "song"), flag_tx);
  EXPECT_EQ(flag_rx.try_recv(), std::optional<bool>(true));

  auto removed = run_on_worker([&](auto tx) { remove_from_list(made.work_id, tx); });
  ASSERT_EQ(removed.size(), 1u);
  ASSERT_NE(removed[0].get_if<JobResult::SessionRemoved>(), nullptr);
  EXPECT_TRUE(removed[0].get_if<JobResult::SessionRemoved>()->result.ok());
}

}  // namespace
}  // namespace tamsel::ops
