#include "tamsel/ops/session/session_folder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/ops/console.hpp"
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

// The error an operation's result carries, if it failed.
template <typename T>
std::optional<std::string> error_of(const Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error().chain();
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
  struct Case {
    std::string what;
    std::function<std::optional<std::string>()> run;  // the error it ends with, if any
  };
  // Each operation the application starts from a session's page, as it starts it: through the row.
  auto row = [&](std::string what, auto body) {
    return Case{what, [folder, work_id = a_.work_id, what, body] {
                  return error_of(for_listed_session(folder, work_id, what, body));
                }};
  };
  write_file(folder / "new.wav", "A's new audio");
  // Read here: inside an operation started from A's row, every opening is held to A.
  const std::string b_take = testing::open(dir_ / "B").entries.back().entry_id;
  const std::vector<Case> cases{
      row("sign this take",
          [&] {
            return sign_take(signing(), folder,
                             {.files = {folder / "new.wav"}, .notes = "x", .keep_copies = true});
          }),
      row("stop tracking the session", [&] { return stop_tracking(keyring(), folder, console::print_err); }),
      row("rename the session", [&] { return rename_session(folder, "Renamed", console::print_err); }),
      row("check the history", [&] { return check_history(folder); }),
      row("check the saved files", [&] { return scan_storage(folder); }),
      row("save the storage settings",
          [&] { return save_storage_settings(folder, core::RetentionPolicy{}); }),
      row("remove the saved copies", [&] { return remove_saved_copies(folder, {}, console::print_err); }),
      row("back up the signing key",
          [&] {
            return back_up_key(keyring(), folder, pack_to / "backup.json",
                               core::SecretText("a long passphrase"), console::print_err);
          }),
      row("restore the signing key",
          [&] {
            return restore_key(keyring(), folder, pack_to / "backup.json",
                               core::SecretText("a long passphrase"));
          }),
      row("move to a new machine",
          [&] {
            return move_to_new_machine(signing(), folder, std::string("Studio"), true, console::print_err);
          }),
      row("start a new key", [&] { return start_new_identity(signing(), folder, "Mallory"); }),
      row("change automatic watching", [&] { return set_auto_watch(folder, true, 5); }),
      row("build the evidence pack",
          [&] { return build_evidence_pack_now(keyring(), folder, b_take, true, true, true, pack_to); }),
  };

  const auto before = everything();
  ASSERT_EQ(before.at("key A"), "present");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = c.run();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "failed to " + c.what + ": " + core::display_path(folder) +
                          ": the folder now belongs to another session (" + b_.work_id + ")");
    EXPECT_EQ(everything(), before);
  }
  EXPECT_TRUE(files_under(pack_to).empty());
}

TEST_F(SwappedPointer, TheRowOfTheSessionThePointerNamesRunsTheOperation) {
  // The same folder, through a row naming B (the session its pointer names), is B's to act on.
  auto result = for_listed_session(dir_ / "A", b_.work_id, "rename the session", [&] {
    return rename_session(dir_ / "A", "B, renamed", console::print_err);
  });
  EXPECT_FALSE(error_of(result).has_value()) << *error_of(result);
  EXPECT_EQ(testing::open(dir_ / "B").manifest.title, std::optional<std::string>("B, renamed"));
  // A folder whose pointer does not read is left to the operation, which reports it itself.
  fs::remove(dir_ / "A" / ".tamsel");
  EXPECT_TRUE(check_session_folder(dir_ / "A", a_.work_id).ok());
  EXPECT_EQ(another_session_words("id\n"), "the folder now belongs to another session (id\\n)");
}

}  // namespace
}  // namespace tamsel::ops
