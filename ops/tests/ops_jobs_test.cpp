// Every session operation the desktop application starts gives its own error when it fails, and
// its value when it succeeds.
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tamsel/ops/console.hpp"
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

// The chained text of the error `result` holds; empty (and a failure) when it succeeded.
template <typename T>
std::string error_of(const Result<T>& result) {
  // EXPECT_FALSE records a failure but does not return, so the next line still has to guard
  // error(). The empty string returned for a success matches neither the phrase nor the prefixes
  // sought below, so the caller's check fails too.
  EXPECT_FALSE(result.ok());
  return result.ok() ? std::string() : result.error().chain();
}

TEST(OperationJobs, EachFailsWithItsErrorForAFolderThatIsNoSession) {
  ScopedTamselHome home;
  TempDir dir;
  const fs::path f = dir.path();
  // Sought anywhere in the chained text, because the folder's path or an operation's own context
  // may come before it.
  const std::string not_a_project = "is not a tamsel project";

  EXPECT_NE(error_of(check_history(f)).find(not_a_project), std::string::npos);
  EXPECT_NE(error_of(scan_storage(f)).find(not_a_project), std::string::npos);
  EXPECT_NE(error_of(remove_saved_copies(f, {}, console::print_err)).find(not_a_project), std::string::npos);
  EXPECT_NE(error_of(save_storage_settings(f, core::RetentionPolicy{})).find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of(stop_tracking(keyring(), f, console::print_err)).find(not_a_project), std::string::npos);
  EXPECT_NE(
      error_of(back_up_key(keyring(), f, f / "key.json", core::SecretText("passphrase"), console::print_err))
          .find(not_a_project),
      std::string::npos);
  // No key.json was ever created here, so the expected text also shows that the folder is reported
  // rather than the missing backup file.
  EXPECT_NE(
      error_of(restore_key(keyring(), f, f / "key.json", core::SecretText("passphrase"))).find(not_a_project),
      std::string::npos);
  EXPECT_NE(error_of(move_to_new_machine(signing(), f, std::nullopt, false, console::print_err))
                .find(not_a_project),
            std::string::npos);
  EXPECT_NE(error_of(start_new_identity(signing(), f, "Ada")).find(not_a_project), std::string::npos);
  EXPECT_NE(error_of(rename_session(f, "New", console::print_err)).find(not_a_project), std::string::npos);
  EXPECT_NE(error_of(add_to_registry(f, console::print_err)).find(not_a_project), std::string::npos);
  // rfind with position 0 can match only at the start, giving 0 or npos, so these last three
  // checks pin the beginning of the text and leave the rest open.
  EXPECT_EQ(error_of(scan_for_sessions(f / "missing")).rfind("failed to read ", 0), 0u);
  EXPECT_EQ(error_of(isolate_copy(keyring(), f, "missing.als", std::nullopt, "Ada", false))
                .rfind("--isolate file ", 0),
            0u);
  EXPECT_EQ(error_of(relink_session(signing(), f, "id", "old"))
                .rfind("this folder doesn't look like a Quaverlyn session: ", 0),
            0u);
}

TEST(OperationJobs, SuccessesCarryTheirValues) {
  ScopedTamselHome home;
  TempDir dir;
  const auto made = testing::make_session(dir / "song", std::string("Song"));
  testing::sign_entry(dir / "song");

  auto checked = check_history(dir / "song");
  ASSERT_TRUE(checked.ok());
  // Initialisation adds no ledger entry of its own; the one counted here comes from sign_entry.
  EXPECT_EQ(checked->entries_verified, 1u);

  // Takes no folder, so the count of 1 relies on the temporary home holding just this session.
  EXPECT_EQ(check_everything().sessions_verified, 1u);

  auto renamed = rename_session(dir / "song", "  Better  ", console::print_err);
  ASSERT_TRUE(renamed.ok());
  // The value is the title after trimming, not the argument: "  Better  " comes back as "Better".
  EXPECT_EQ(*renamed, "Better");

  EXPECT_TRUE(check_signing_key_after_removals(keyring(), testing::open(dir / "song")));

  // Goes by work id instead of folder, and comes last so that the checks above run while the
  // session is still listed.
  EXPECT_TRUE(remove_from_list(made.work_id).ok());
}

}  // namespace
}  // namespace tamsel::ops
