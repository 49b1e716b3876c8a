/*
 * Checks what relinking does once a session's folder has been moved on disk. The fixture makes a
 * session, signs one entry and renames the folder, so each test starts with one ledger entry and a
 * registry that still has the earlier location. The tests then call relink_session and reopen the
 * session or reread the registry to see what was written. A success appends one signed entry and
 * returns the folder's absolute path, while a refusal must leave the moved session's history as it
 * was.
 */
#include "tamsel/ops/session/relink.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/testing/environment.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::ops::testing::signing;
using tamsel::testing::keyring;
using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

class Relink : public ::testing::Test {
 protected:
  // The order matters: the session is registered and signed under the old path first. The rename
  // then carries the pointer file along but touches neither the registry nor the ledger, which
  // live under the temporary home.
  void SetUp() override {
    made_ = testing::make_session(dir_ / "old place", std::string("Song"));
    testing::sign_entry(dir_ / "old place");
    fs::rename(dir_ / "old place", dir_ / "new place");
  }

  // On a load failure this returns an empty list, so callers assert the size before they index
  // into it.
  std::vector<core::RegistryEntry> entries() {
    auto e = core::registry::load_entries();
    EXPECT_TRUE(e.ok());
    return e.ok() ? *e : std::vector<core::RegistryEntry>{};
  }

  // Members are built before SetUp runs, so the temporary home is in force before make_session
  // writes to the store.
  ScopedTamselHome home_;
  TempDir dir_;
  core::InitOutcome made_;
};

TEST_F(Relink, RecordsTheMoveAndPointsTheRegistryAtTheNewFolder) {
  const std::string old_text = (dir_ / "old place").string();
  const std::string new_text = (dir_ / "new place").string();
  // A second registry entry of the same session stays as it was.
  ASSERT_TRUE(core::registry::add_project(made_.work_id, "/elsewhere", std::nullopt).ok());

  auto relinked = relink_session(signing(), dir_ / "new place", made_.work_id, old_text);
  ASSERT_TRUE(relinked.ok()) << relinked.error().chain();
  EXPECT_EQ(*relinked, new_text);

  const core::OpenedProject p = testing::open(dir_ / "new place");
  // Entry 0 is the fixture's own; entry 1 is the one relinking appended.
  ASSERT_EQ(p.entries.size(), 2u);
  const core::LedgerEntry& e = p.entries[1];
  EXPECT_EQ(e.event_type, core::EventType::ConfigChange);
  EXPECT_TRUE(e.content_refs.empty());
  EXPECT_EQ(e.daw_context, std::nullopt);
  EXPECT_EQ(e.contributor_id, p.manifest.contributors[0].contributor_id);
  EXPECT_EQ(e.notes,
            std::optional<std::string>(
                "Session folder relocated on this machine, from \"" + old_text + "\" to \"" + new_text +
                "\". The signed history above this entry is unaffected — this only records where the "
                "folder was found afterward."));
  EXPECT_FALSE(core::verify::verify_chain(p.manifest.contributors, p.entries).issue.has_value());

  const auto listed = entries();
  ASSERT_EQ(listed.size(), 2u);
  // The updated row keeps its place in the list. The second row has the same work id, so changing
  // every row with that id would break the next check.
  EXPECT_EQ(listed[0].project_path, new_text);
  EXPECT_EQ(listed[1].project_path, "/elsewhere");
}

TEST_F(Relink, RecordsTheAbsoluteFolderWhateverFormItWasGivenIn) {
  // Needed on disk: "sub/../new place" resolves on POSIX only if sub exists, and one case uses it
  // as working directory.
  fs::create_directories(dir_ / "sub");
  const std::string absolute = (dir_ / "new place").string();
  struct Case {
    fs::path cwd;
    fs::path given;
  };
  // The forms cover a bare name, a trailing slash, a step through "..", a climb from a subfolder,
  // and an absolute path with a trailing slash given from the root.
  const std::vector<Case> cases{
      {dir_.path(), "new place"},
      {dir_.path(), "./new place/"},
      {dir_.path(), "sub/../new place"},
      {dir_ / "sub", fs::path("..") / "new place"},
      {fs::path("/"), dir_ / "new place" / ""},
  };
  // Counts the fixture's entry; each round adds one more to the same ledger, so the five cases
  // expect 2 to 6 entries.
  std::size_t appended = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.string() + " from " + c.cwd.string());
    std::string recorded;
    {
      // Lasts only for this block, so the registry and the session are read back from the original
      // working directory.
      tamsel::testing::ScopedCwd cwd(c.cwd);
      // From the second round on the registry holds the absolute path rather than "old", yet its
      // single row must still end up at the folder.
      auto relinked = relink_session(signing(), c.given, made_.work_id, "old");
      ASSERT_TRUE(relinked.ok()) << relinked.error().chain();
      recorded = *relinked;
    }
    EXPECT_EQ(recorded, absolute);
    const auto listed = entries();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].project_path, absolute);
    // The session opens from what was recorded, from any working directory.
    const core::OpenedProject p = testing::open(listed[0].project_path);
    ASSERT_EQ(p.entries.size(), ++appended);
    EXPECT_NE(p.entries.back().notes->find("to \"" + absolute + "\""), std::string::npos)
        << *p.entries.back().notes;
  }
}

TEST_F(Relink, AFolderWithoutPointerIsRefused) {
  fs::create_directories(dir_ / "empty");
  auto relinked = relink_session(signing(), dir_ / "empty", made_.work_id, "x");
  ASSERT_FALSE(relinked.ok());
  EXPECT_EQ(relinked.error().message, "this folder doesn't look like a Quaverlyn session");
  // Guards the index below. The outer message is the plain wording, and the technical reason
  // travels as its first cause.
  ASSERT_FALSE(relinked.error().causes.empty());
  EXPECT_NE(relinked.error().causes[0].find("is not a tamsel project"), std::string::npos);
  EXPECT_EQ(testing::open(dir_ / "new place").entries.size(), 1u);
}

TEST_F(Relink, AnotherSessionsFolderIsRefused) {
  testing::make_session(dir_ / "other");
  // Raw bytes are compared instead of parsed entries, so any write to the ledger would show.
  const std::string ledger = read_file(testing::open(dir_ / "new place").paths.ledger_path);
  auto relinked = relink_session(signing(), dir_ / "other", made_.work_id, "x");
  ASSERT_FALSE(relinked.ok());
  EXPECT_EQ(
      relinked.error().chain(),
      "this folder is linked to a different session's history. Pick the exact folder this session was moved "
      "to, or remove this session from your list instead");
  EXPECT_EQ(read_file(testing::open(dir_ / "new place").paths.ledger_path), ledger);
}

TEST_F(Relink, ASessionMissingFromTheRegistryStillGetsItsEntry) {
  // With its row gone, the session is known only by its folder. The ledger still gains an entry,
  // but the registry must stay byte for byte the same, so no row is added back.
  ASSERT_TRUE(core::registry::remove_project(made_.work_id).ok());
  const std::string registry = read_file(home_.path() / "registry.json");
  auto relinked = relink_session(signing(), dir_ / "new place", made_.work_id, "old");
  ASSERT_TRUE(relinked.ok()) << relinked.error().chain();
  EXPECT_EQ(testing::open(dir_ / "new place").entries.size(), 2u);
  EXPECT_EQ(read_file(home_.path() / "registry.json"), registry);
}

TEST_F(Relink, WithoutAKeyNothingIsWritten) {
  const core::OpenedProject before = testing::open(dir_ / "new place");
  // Without the only contributor's key nothing can be signed, and the failure must leave both the
  // ledger and the registry unchanged.
  ASSERT_TRUE(core::keystore::delete_key(keyring(), before.manifest.contributors[0].contributor_id).ok());
  const std::string registry = read_file(home_.path() / "registry.json");
  auto relinked = relink_session(signing(), dir_ / "new place", made_.work_id, "old");
  ASSERT_FALSE(relinked.ok());
  EXPECT_EQ(relinked.error().message.rfind("no signing key found in OS secure storage", 0), 0u);
  EXPECT_EQ(testing::open(dir_ / "new place").entries, before.entries);
  EXPECT_EQ(read_file(home_.path() / "registry.json"), registry);
}

TEST_F(Relink, ATornTailIsRepairedBeforeTheEntryIsAppended) {
  const core::ProjectPaths paths = testing::open(dir_ / "new place").paths;
  {
    std::FILE* f = std::fopen(paths.ledger_path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    // An entry cut off in mid-string with no newline, like an interrupted write. Appending
    // straight after it would join the new entry to the fragment.
    std::fputs("{\"entry_id\":\"cut sho", f);
    std::fclose(f);
  }
  auto relinked = relink_session(signing(), dir_ / "new place", made_.work_id, "old");
  ASSERT_TRUE(relinked.ok()) << relinked.error().chain();
  const core::OpenedProject p = testing::open(dir_ / "new place");
  EXPECT_FALSE(p.torn_tail.has_value());
  // The fixture's entry and the new one; the fragment is gone and does not count.
  EXPECT_EQ(p.entries.size(), 2u);
  EXPECT_FALSE(core::verify::verify_chain(p.manifest.contributors, p.entries).issue.has_value());
}

}  // namespace
}  // namespace tamsel::ops
