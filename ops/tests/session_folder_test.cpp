#include "tamsel/ops/session/session_folder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/ops/keys/key_backup_op.hpp"
#include "tamsel/ops/keys/key_restore.hpp"
#include "tamsel/ops/keys/key_rotation.hpp"
#include "tamsel/ops/session/evidence_operations.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/ops/session/session_list.hpp"
#include "tamsel/ops/session/stop_tracking.hpp"
#include "tamsel/ops/session/storage.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// Every file under `root` (links not followed) with its bytes, and every folder.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    out[name] = it->is_regular_file() && !it->is_symlink() ? read_file(it->path()) : std::string("<folder>");
  }
  return out;
}

// The error an operation's one result carries, if it failed.
std::optional<std::string> error_of(JobResult& result) {
  return std::visit(
      [](auto& kind) -> std::optional<std::string> {
        if constexpr (requires { kind.result.ok(); }) {
          if (!kind.result.ok()) return kind.result.error().chain();
        }
        return std::nullopt;
      },
      result.value);
}

// Two sessions, A and B, each with a take; then A's pointer is replaced by a copy of B's.
class SwappedPointer : public ::testing::Test {
 protected:
  SwappedPointer() {
    a_ = testing::make_session(dir_ / "A", std::string("Session A"), true);
    b_ = testing::make_session(dir_ / "B", std::string("Session B"), true);
    write_file(dir_ / "A" / "a.als", "A's project");
    write_file(dir_ / "B" / "b.als", "B's project");
    testing::sign_entry(dir_ / "A");
    testing::sign_entry(dir_ / "B");
    a_key_ = testing::open(dir_ / "A").manifest.contributors.back().contributor_id;
    b_key_ = testing::open(dir_ / "B").manifest.contributors.back().contributor_id;
    fs::copy_file(dir_ / "B" / ".tamsel", dir_ / "A" / ".tamsel", fs::copy_options::overwrite_existing);
  }
  ~SwappedPointer() override {
    (void)core::keystore::delete_key(keyring(), a_key_);
    (void)core::keystore::delete_key(keyring(), b_key_);
  }

  // What either session is made of: the store (histories, registry), both session folders, and
  // whether both keys are there.
  std::map<std::string, std::string> everything() const {
    auto all = files_under(home_.path());
    for (const auto& [name, bytes] : files_under(dir_.path())) all["folders/" + name] = bytes;
    all["key A"] = core::keystore::load_key(keyring(), a_key_).ok() ? "present" : "gone";
    all["key B"] = core::keystore::load_key(keyring(), b_key_).ok() ? "present" : "gone";
    return all;
  }

  ScopedTamselHome home_;
  TempDir dir_;
  TempDir elsewhere_;
  core::InitOutcome a_;
  core::InitOutcome b_;
  std::string a_key_;
  std::string b_key_;
};

TEST_F(SwappedPointer, EveryOperationFromTheRowRefusesWithTheWatchersWordsAndChangesNothing) {
  const fs::path folder = dir_ / "A";
  const fs::path pack_to = elsewhere_.path();
  using Body = std::function<void(Sender<JobResult>)>;
  struct Case {
    std::string what;
    std::function<void(Sender<JobResult>)> run;
  };
  // Each operation the application starts from a session's page, as it starts it: through the row.
  auto row = [&]<typename Kind>(std::type_identity<Kind>, std::string what, Body body) {
    return Case{what, [folder, work_id = a_.work_id, what, body](Sender<JobResult> tx) {
                  for_listed_session<Kind>(folder, work_id, what, std::move(tx), body);
                }};
  };
  using J = JobResult;
  write_file(folder / "new.wav", "A's new audio");
  const std::vector<Case> cases{
      row(std::type_identity<J::TakeSigned>{}, "sign this take",
          [&](Sender<J> tx) {
            sign_take(signing(), folder, {folder / "new.wav"}, std::string("x"), true, std::move(tx));
          }),
      row(std::type_identity<J::HistoryDeleted>{}, "stop tracking the session",
          [&](Sender<J> tx) { stop_tracking(keyring(), folder, std::move(tx)); }),
      row(std::type_identity<J::Renamed>{}, "rename the session",
          [&](Sender<J> tx) { rename_session(folder, "Renamed", std::move(tx)); }),
      row(std::type_identity<J::HistoryChecked>{}, "check the history",
          [&](Sender<J> tx) { check_history(folder, std::move(tx)); }),
      row(std::type_identity<J::StorageScanned>{}, "check the saved files",
          [&](Sender<J> tx) { scan_storage(folder, std::move(tx)); }),
      row(std::type_identity<J::StorageSettingsSaved>{}, "save the storage settings",
          [&](Sender<J> tx) { save_storage_settings(folder, core::RetentionPolicy{}, std::move(tx)); }),
      row(std::type_identity<J::CopiesRemoved>{}, "remove the saved copies",
          [&](Sender<J> tx) { remove_saved_copies(folder, {}, std::move(tx)); }),
      row(std::type_identity<J::KeyBackedUp>{}, "back up the signing key",
          [&](Sender<J> tx) {
            back_up_key(keyring(), folder, pack_to / "backup.json", core::SecretText("a long passphrase"),
                        std::move(tx));
          }),
      row(std::type_identity<J::KeyRestored>{}, "restore the signing key",
          [&](Sender<J> tx) {
            restore_key(keyring(), folder, pack_to / "backup.json", core::SecretText("a long passphrase"),
                        std::move(tx));
          }),
      row(std::type_identity<J::KeyRotated>{}, "move to a new machine",
          [&](Sender<J> tx) {
            move_to_new_machine(signing(), folder, std::string("Studio"), true, std::move(tx));
          }),
      row(std::type_identity<J::IdentityRecovered>{}, "start a new key",
          [&](Sender<J> tx) { start_new_identity(signing(), folder, "Mallory", std::move(tx)); }),
      row(std::type_identity<J::FolderWatchToggled>{}, "change automatic watching",
          [&](Sender<J> tx) { set_auto_watch(folder, true, 5, std::move(tx)); }),
      row(std::type_identity<J::EvidencePackBuilt>{}, "build the evidence pack",
          [&](Sender<J> tx) {
            build_evidence_pack(keyring(), folder, testing::open(dir_ / "B").entries.back().entry_id, true,
                                true, true, pack_to, std::move(tx));
          }),
  };

  const auto before = everything();
  ASSERT_EQ(before.at("key A"), "present");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [tx, rx] = make_channel<JobResult>();
    c.run(std::move(tx));
    auto result = rx.try_recv();
    ASSERT_TRUE(result.has_value());
    const auto error = error_of(*result);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "failed to " + c.what + ": " + core::display_path(folder) +
                          ": the folder now belongs to another session (" + b_.work_id + ")");
    EXPECT_EQ(everything(), before);
  }
  EXPECT_TRUE(files_under(pack_to).empty());
}

TEST_F(SwappedPointer, TheRowOfTheSessionThePointerNamesRunsTheOperation) {
  // The same folder, through a row naming B (the session its pointer names), is B's to act on.
  auto [tx, rx] = make_channel<JobResult>();
  for_listed_session<JobResult::Renamed>(
      dir_ / "A", b_.work_id, "rename the session", std::move(tx),
      [&](Sender<JobResult> inner) { rename_session(dir_ / "A", "B, renamed", std::move(inner)); });
  auto result = rx.try_recv();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(error_of(*result).has_value()) << *error_of(*result);
  EXPECT_EQ(testing::open(dir_ / "B").manifest.title, std::optional<std::string>("B, renamed"));
  // A folder whose pointer does not read is left to the operation, which reports it itself.
  fs::remove(dir_ / "A" / ".tamsel");
  EXPECT_TRUE(check_session_folder(dir_ / "A", a_.work_id).ok());
  EXPECT_EQ(another_session_words("id\n"), "the folder now belongs to another session (id\\n)");
}

}  // namespace
}  // namespace tamsel::ops
