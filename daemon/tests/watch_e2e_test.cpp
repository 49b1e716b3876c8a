// The watcher program watching real sessions: status over the control socket, an automatic take,
// a rescan that picks up a new session, the stop, and who signs the takes after the session's key
// changes.
#include <gtest/gtest.h>

#include "daemon_process.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kDaemon;
using testing::Stream;
using testing::wait_for_output;
using testing::wait_for_status;
using testing::wait_for_watcher;
using testing::watched_session;
namespace daemon_client = ops::daemon_client;

TEST(WatcherEndToEnd, WatchesSignsRescansAndStops) {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir music;
  const auto song = music / "Night Drive";
  const std::string first = watched_session(song, std::string("Night Drive"));
  ASSERT_FALSE(first.empty());

  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();

  auto seen = wait_for_status(first, [](const ops::ProjectStatus&) { return true; });
  ASSERT_TRUE(seen.has_value()) << daemon.out() << daemon.err();
  EXPECT_EQ(seen->project_path, std::filesystem::absolute(song).string());
  EXPECT_EQ(seen->title, "Night Drive");
  EXPECT_EQ(seen->current_sequence, 0u);
  EXPECT_EQ(seen->last_checkpoint_at, std::nullopt);

  auto report = platform::process::run(kDaemon, {"status"});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->exit_code, 0);
  EXPECT_EQ(report->out, "Night Drive\n  path:            " + seen->project_path + "\n  watching since:  " +
                             seen->watching_since + "\n  checkpoints:     0\n  last checkpoint: none yet\n");

  // A save of the project file becomes a signed take. The session is listed as soon as its watcher
  // is started; saves count from the moment its folder watch is set up.
  ASSERT_TRUE(wait_for_output(daemon, "Watching " + seen->project_path + " for changes to")) << daemon.out();
  tamsel::testing::write_file(song / "night drive.rpp", "<REAPER_PROJECT 0.1 \"7.0\"\n>\n");
  auto signed_take =
      wait_for_status(first, [](const ops::ProjectStatus& p) { return p.current_sequence >= 1; });
  ASSERT_TRUE(signed_take.has_value());
  EXPECT_EQ(signed_take->current_sequence, 1u) << daemon.out() << daemon.err();
  // The time of the newest ledger entry.
  auto opened = core::store::open_project(song);
  ASSERT_TRUE(opened.ok());
  ASSERT_FALSE(opened->entries.empty());
  EXPECT_EQ(signed_take->last_checkpoint_at, opened->entries.back().timestamp_local);

  // A session registered after the start is watched once the watcher is asked to rescan.
  const auto other = music / "Second Song";
  const std::string second = watched_session(other, std::nullopt);
  ASSERT_TRUE(daemon_client::request_rescan().ok());
  auto picked_up = wait_for_status(
      second, [](const ops::ProjectStatus&) { return true; }, 20s);
  ASSERT_TRUE(picked_up.has_value()) << daemon.out() << daemon.err();
  EXPECT_EQ(picked_up->title, "Second Song");

  auto start = std::chrono::steady_clock::now();
  daemon.signal(SIGINT);
  auto code = daemon.wait(20s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << daemon.err();
  EXPECT_LT(took, 1s);
  const std::string out = daemon.out();
  EXPECT_EQ(out.rfind("tamsel-daemon starting", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 9), "Stopped.\n") << out;
}

// A running watcher signs each take after a key rotation or an identity recovery with the contributor
// the key lookup picks now, not with the key it found when it started watching.
TEST(WatcherEndToEnd, TakesAfterARotationAndARecoveryAreSignedByTheNewContributor) {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir music;
  const auto song = music / "Keys";
  const std::string work_id = watched_session(song, std::string("Keys"));
  ASSERT_FALSE(work_id.empty());

  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  ASSERT_TRUE(
      wait_for_output(daemon, "Watching " + std::filesystem::absolute(song).string() + " for changes"))
      << daemon.out() << daemon.err();

  // One save, written beside the project file and renamed over it as a DAW does (one change event,
  // so the watcher is idle again once the take is in); waits for the take and returns the project.
  std::uint64_t sequence = core::store::open_project(song)->manifest.current_sequence;
  int version = 0;
  auto save = [&](const std::string& content) {
    tamsel::testing::write_file(song / "keys.rpp.saving", content);
    std::filesystem::rename(song / "keys.rpp.saving", song / "keys.rpp");
  };
  auto save_and_wait = [&]() -> core::OpenedProject {
    save("<REAPER_PROJECT 0.1 \"7.0\" " + std::to_string(++version) + "\n>\n");
    const std::uint64_t want = ++sequence;
    auto seen =
        wait_for_status(work_id, [&](const ops::ProjectStatus& p) { return p.current_sequence >= want; });
    EXPECT_TRUE(seen.has_value() && seen->current_sequence == want) << daemon.out() << daemon.err();
    auto opened = core::store::open_project(song);
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? std::move(opened).value() : core::OpenedProject{};
  };
  // The newest entry is a watched take by the manifest's newest contributor; the whole history verifies.
  auto expect_signed_by_newest = [&](const core::OpenedProject& p) {
    ASSERT_FALSE(p.entries.empty());
    const core::LedgerEntry& take = p.entries.back();
    EXPECT_EQ(take.event_type, core::EventType::SessionSave);
    EXPECT_EQ(take.contributor_id, p.manifest.contributors.back().contributor_id)
        << daemon.out() << daemon.err();
    const auto report = core::verify::verify_chain(p.manifest.contributors, p.entries);
    EXPECT_FALSE(report.issue.has_value()) << report.issue->fmt();
  };

  const core::OpenedProject first = save_and_wait();
  expect_signed_by_newest(first);
  const std::string original = first.manifest.contributors[0].contributor_id;
  auto original_key = core::keystore::load_key(tamsel::testing::keyring(), original);
  ASSERT_TRUE(original_key.ok());

  // "Move to a new machine" with the old key removed: the watcher still holds that key in memory.
  std::vector<std::string> warnings;
  auto moved = ops::move_to_new_machine(
      ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, song, std::string("studio"),
      true, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_TRUE(moved.ok()) << moved.error().chain();
  ++sequence;  // the rotation entry
  const core::OpenedProject rotated = save_and_wait();
  ASSERT_EQ(rotated.manifest.contributors.size(), 2u);
  expect_signed_by_newest(rotated);
  const std::string second = rotated.manifest.contributors[1].contributor_id;

  // Every key lost, then "start a new identity"; the old keys turn up again afterwards.
  auto second_key = core::keystore::load_key(tamsel::testing::keyring(), second);
  ASSERT_TRUE(second_key.ok());
  ASSERT_TRUE(core::keystore::delete_key(tamsel::testing::keyring(), second).ok());
  auto recovered = ops::start_new_identity(
      ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, song, "Ada again");
  ASSERT_TRUE(recovered.ok()) << recovered.error().chain();
  ++sequence;  // the recovery entry
  ASSERT_TRUE(core::keystore::store_key(tamsel::testing::keyring(), original, original_key->view()).ok());
  ASSERT_TRUE(core::keystore::store_key(tamsel::testing::keyring(), second, second_key->view()).ok());
  const core::OpenedProject after_recovery = save_and_wait();
  ASSERT_EQ(after_recovery.manifest.contributors.size(), 3u);
  expect_signed_by_newest(after_recovery);
  const auto& recovery = after_recovery.entries[after_recovery.entries.size() - 2];
  ASSERT_TRUE(recovery.identity_recovery.has_value());
  EXPECT_EQ(recovery.identity_recovery->unrecoverable_contributor_ids,
            (std::vector<std::string>{original, second}));

  // The recovered identity's key is lost as well: the old keys are on this computer, but the
  // recovery named them, so the watcher signs nothing and says why.
  const std::string third = after_recovery.manifest.contributors[2].contributor_id;
  ASSERT_TRUE(core::keystore::delete_key(tamsel::testing::keyring(), third).ok());
  auto renewed = ops::start_new_identity(
      ops::Signing{tamsel::testing::keyring(), tamsel::testing::known_ledgers()}, song, "Ada once more");
  ASSERT_TRUE(renewed.ok()) << renewed.error().chain();
  ++sequence;
  ASSERT_TRUE(
      core::keystore::delete_key(tamsel::testing::keyring(),
                                 core::store::open_project(song)->manifest.contributors[3].contributor_id)
          .ok());
  save("<REAPER_PROJECT 0.1 \"7.0\" unsigned\n>\n");
  ASSERT_TRUE(wait_for_output(daemon, "ERROR: checkpoint failed: no signing key found", 30s, Stream::Err))
      << daemon.out() << daemon.err();
  EXPECT_EQ(core::store::open_project(song)->manifest.current_sequence, sequence);

  for (const auto& id : {original, second}) (void)core::keystore::delete_key(tamsel::testing::keyring(), id);
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(20s), std::optional<int>(0)) << daemon.err();
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace tamsel::daemon
