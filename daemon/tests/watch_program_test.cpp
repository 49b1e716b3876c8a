// The watcher program as a real process watching a real session: a save becomes a signed take.
#include <gtest/gtest.h>

#include "daemon_process.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_watcher;

// The expected output is matched as text, so paths, the session name and the take's hash must
// agree to the character between this process and the watcher's.
TEST(WatcherProgram, SignsASaveOfAWatchedSessionAndStatusShowsIt) {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir dir;
  // Links in the temporary path are resolved first, since the folder's text is searched for in the
  // watcher's output. Only the parent is resolved: canonical() needs a path that exists, and the
  // session folder is made on the next line.
  const fs::path folder = fs::canonical(dir.path()) / "Night Drive";
  fs::create_directories(folder);
  auto init = core::store::init_project(tamsel::testing::keyring(), folder, "Tester",
                                        std::string("Night Drive"), true);
  ASSERT_TRUE(init.ok()) << init.error().chain();
  auto project = std::move(core::store::open_project(folder)).value();
  // Set before the watcher starts, so its first pass already finds this mode.
  ASSERT_TRUE(tamsel::testing::set_checkpoint_mode(folder, "event_triggered").ok());

  ChildProcess daemon(kDaemon, {});
  ASSERT_TRUE(wait_for_watcher()) << daemon.err();
  // The first pass starts the session's watcher.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The save below must come after this line is printed, so that it meets a running watch. The
  // loop also ends at the deadline, so the assertion after it decides.
  while (daemon.out().find("Watching " + folder.string() + " for changes") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(daemon.out().find("Watching " + folder.string() + " for changes"), std::string::npos)
      << daemon.out();

  tamsel::testing::write_file(folder / "Night Drive.ardour.tmp", "<Session/>");
  // The rename makes the project file appear under its final name with its content complete.
  fs::rename(folder / "Night Drive.ardour.tmp", folder / "Night Drive.ardour");

  std::vector<core::LedgerEntry> entries;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    auto now = std::move(core::store::open_project(folder)).value();
    // Copied before the check, so a timeout leaves the last entries read for the assertion below.
    entries = now.entries;
    if (now.manifest.current_sequence == 1) break;  // the append has moved the head too
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(entries.size(), 1u) << daemon.out() << daemon.err();
  EXPECT_EQ(entries[0].event_type, core::EventType::SessionSave);
  EXPECT_EQ(entries[0].daw_context->daw_name, std::optional<std::string>("Ardour"));
  EXPECT_EQ(entries[0].content_refs.at(0).storage.location, "blob_store");
  EXPECT_TRUE(fs::exists(project.paths.objects_dir / entries[0].content_refs[0].sha256_hash));

  auto status = ops::daemon_client::request_status();
  ASSERT_TRUE(status.ok()) << status.error().chain();
  ASSERT_EQ(status->size(), 1u);
  EXPECT_EQ((*status)[0].current_sequence, 1u);

  // The output is read only after the exit, so the closing lines are in it.
  daemon.signal(SIGTERM);
  ASSERT_EQ(daemon.wait(10s), std::optional<int>(0));
  const std::string out = daemon.out();
  EXPECT_NE(out.find("Watching " + folder.string() + " (Night Drive)\n"), std::string::npos) << out;
  // The first 12 characters of the hash tie this line to the entry read from the store.
  EXPECT_NE(
      out.find("] SessionSave files=Night Drive.ardour entry=" + entries[0].entry_hash.substr(0, 12) + "\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Stopped watching.\nStopped.\n"), std::string::npos) << out;
  EXPECT_EQ(daemon.err(), "");

  // A key that can't be deleted doesn't fail the test.
  for (const auto& c : project.manifest.contributors)
    (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
}

}  // namespace
}  // namespace tamsel::daemon
