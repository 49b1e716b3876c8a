/*
 * These tests build a real project on disk with TestProject, damage or change one part of it, and
 * call the store's readers and updaters on the result. Opening goes from the pointer file in the
 * project folder to the central history folder, then to the manifest, config and ledger found
 * there. A refusal is compared by its error text, which users see, so rewording a message in the
 * store breaks tests here. The last two tests cover updates that load the file again before
 * changing it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"
#include "tamsel/core/ledger_reader.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::read_file;
using tamsel::testing::write_file;
using testing::TestProject;

// The manifest comparison holds after two appends because append_entry moves the head in both the
// manifest file and the copy it is handed. If it updated just one of them, opened->manifest and
// p.manifest would differ.
TEST(OpenProject, ReadsTheWholeProject) {
  TestProject p;
  ASSERT_TRUE(p.append("one").ok());
  ASSERT_TRUE(p.append("two").ok());
  auto opened = store::open_project(p.folder);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  EXPECT_EQ(opened->paths, p.paths);
  EXPECT_EQ(opened->manifest, p.manifest);
  EXPECT_EQ(opened->config, ProjectConfig::default_config());
  ASSERT_EQ(opened->entries.size(), 2u);
  EXPECT_EQ(opened->entries[1].notes, "two");
  EXPECT_FALSE(opened->torn_tail);
}

// The history folder is found through the work_id in the pointer file, so the spelling of the
// project path does not affect it. project_dir, however, keeps the caller's spelling with its
// slash, and messages built from it show what the user typed.
TEST(OpenProject, SameHistoryWithOrWithoutTrailingSlash) {
  TestProject p;
  auto a = store::open_project(p.folder);
  auto b = store::open_project(p.folder.string() + "/");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok()) << b.error().chain();
  EXPECT_EQ(a->paths.history_dir, b->paths.history_dir);
  EXPECT_EQ(b->paths.project_dir.string(), p.folder.string() + "/");
}

// A folder that exists without a pointer file and a folder that does not exist give the same text.
// The path comes twice so that the suggested init command can be copied as it stands.
TEST(OpenProject, NotAProjectNamesTheFolderTwice) {
  TestProject p;
  const auto bare = p.sessions / "bare";
  std::filesystem::create_directories(bare / ".tamsel");  // a folder of that name is no pointer
  const std::string f = bare.string();
  for (const auto& folder : {bare, p.sessions / "missing"}) {
    auto opened = store::open_project(folder);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().chain(), folder.string() +
                                          " is not a tamsel project (run `tamsel init --project " +
                                          folder.string() + " --contributor-name <name>` first)");
  }
}

TEST(OpenProject, MissingOrReplacedHistoryFolder) {
  TestProject p;
  const std::string expected =
      p.paths.pointer_path.string() + " points to tamsel history at " + p.paths.history_dir.string() +
      " (work_id " + p.manifest.work_id +
      "), but that central directory doesn't exist. This usually means ~/.tamsel was "
      "moved, deleted, or wasn't restored along with this project folder from a backup. "
      "If you have an exported bundle for this project, verify it directly with `tamsel "
      "verify --bundle <file>`.";
  // The pointer file stays in place, so opening gets as far as resolving the history folder and
  // then fails there. That gives a different message from the one for a folder that is no project.
  std::filesystem::remove_all(p.paths.history_dir);
  auto opened = store::open_project(p.folder);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().chain(), expected);
  // A plain file at the history path must fail in the same way, so the store has to test for a
  // directory and not merely for something that exists.
  write_file(p.paths.history_dir, "a file where the folder should be");
  opened = store::open_project(p.folder);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().chain(), expected);
}

TEST(OpenProject, PointerErrorsPassThrough) {
  TestProject p;
  // A byte order mark before the JSON counts as malformed. Only the outermost message is compared
  // here, because chain() would add the parser's own text.
  write_file(p.paths.pointer_path, "\xEF\xBB\xBF{}");
  auto opened = store::open_project(p.folder);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "pointer file " + p.paths.pointer_path.string() +
                                        " is malformed (if it was hand-edited, that's likely why)");
  write_file(p.paths.pointer_path,
             R"({"schema_version": "0.2", "work_id": "../../elsewhere", "warning": ""})");
  opened = store::open_project(p.folder);
  ASSERT_FALSE(opened.ok());
  // The work_id is joined into a path below the store root, so one that climbs out of it must stop
  // the opening. The message has to quote the refused value; the rest of its wording is left free.
  EXPECT_NE(opened.error().message.find("../../elsewhere"), std::string::npos);
}

// Each case gets a new project, damages one file and then opens it. The expected text is a
// function of the project because its paths hold a temporary folder and a random work_id, which
// are not known when the table is built.
TEST(OpenProject, FileErrorsCarryTheirContext) {
  struct Case {
    const char* name;
    std::function<void(TestProject&)> damage;
    std::function<std::string(TestProject&)> expected_prefix;
  } cases[] = {
      {"missing manifest", [](TestProject& p) { std::filesystem::remove(p.paths.manifest_path); },
       [](TestProject& p) {
         // The system's text is expected twice: once inside the I/O error's own message and once
         // more as its cause, which chain() adds after another colon.
         return "failed to load " + p.paths.manifest_path.string() + ": I/O error at " +
                p.paths.manifest_path.string() +
                ": No such file or directory (os error 2): No such file or "
                "directory (os error 2)";
       }},
      {"missing config", [](TestProject& p) { std::filesystem::remove(p.paths.config_path); },
       [](TestProject& p) { return "failed to load " + p.paths.config_path.string() + ": I/O error at "; }},
      {"manifest with trailing text",
       [](TestProject& p) { write_file(p.paths.manifest_path, p.manifest.serialize() + " x"); },
       [](TestProject& p) {
         // The prefix ends before the line number, so the case does not depend on how many lines
         // the serialized manifest has.
         return "failed to load " + p.paths.manifest_path.string() + ": failed to parse manifest at " +
                p.paths.manifest_path.string() + ": trailing characters at line ";
       }},
      {"malformed config", [](TestProject& p) { write_file(p.paths.config_path, "[]"); },
       [](TestProject& p) {
         return "failed to load " + p.paths.config_path.string() + ": failed to parse config at ";
       }},
      {"bad ledger line in the middle",
       [](TestProject& p) {
         ASSERT_TRUE(p.append().ok());
         const std::string good = read_file(p.paths.ledger_path);
         // The broken line ends in a newline and a good entry follows it, so it cannot pass for an
         // append that was cut short. Damage of this kind must fail the opening instead of being
         // reported as a torn tail.
         write_file(p.paths.ledger_path, "{\"broken\n" + good);
       },
       [](TestProject& p) {
         return "failed to read " + p.paths.ledger_path.string() + ": failed to parse JSON at " +
                p.paths.ledger_path.string() + " line 1: ";
       }},
  };
  for (auto& c : cases) {
    TestProject p;
    c.damage(p);
    auto opened = store::open_project(p.folder);
    ASSERT_FALSE(opened.ok()) << c.name;
    // rfind with start position 0 can match just at the beginning, so a result of 0 means that the
    // chain starts with the expected prefix.
    EXPECT_EQ(opened.error().chain().rfind(c.expected_prefix(p), 0), 0u) << c.name << "\n"
                                                                         << opened.error().chain();
  }
}

// Two states of the ledger that opening accepts: no file at all, which reads as no entries, and a
// last line cut off in the middle, which is handed back beside the whole entries.
TEST(OpenProject, MissingLedgerIsEmptyAndTornTailIsReported) {
  TestProject p;
  std::filesystem::remove(p.paths.ledger_path);
  auto opened = store::open_project(p.folder);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  EXPECT_TRUE(opened->entries.empty());
  EXPECT_FALSE(opened->torn_tail);

  ASSERT_TRUE(p.append().ok());
  ASSERT_TRUE(p.append().ok());
  const std::string text = read_file(p.paths.ledger_path);
  write_file(p.paths.ledger_path, text + text.substr(0, 40));
  opened = store::open_project(p.folder);
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  EXPECT_EQ(opened->entries.size(), 2u);
  ASSERT_TRUE(opened->torn_tail);
  EXPECT_EQ(opened->torn_tail->line_number, 3u);
  EXPECT_EQ(opened->torn_tail->raw, text.substr(0, 40));
}

// What a status reply needs, from the manifest and the last lines of the ledger only.
TEST(ProjectSummary, CountsAndLastTimeFromTheManifestAndTheLedgersEnd) {
  // In these cases the count is the larger of what the manifest and the ledger tell. A manifest at
  // 2 or 0 with three ledger lines gives 3, and a manifest at 3 with two lines left also gives 3.
  // The last time comes from the ledger alone.
  struct Case {
    const char* what;
    std::function<void(TestProject&, const std::vector<LedgerEntry>&)> change;
    std::uint64_t entries;
    std::optional<std::size_t> last;  // the entry whose time is the last one
  };
  // Changes the manifest file and leaves p.manifest as it was, like a crash between writing the
  // ledger and writing the manifest. The lambda returns void because ASSERT_TRUE needs that.
  const auto set_manifest = [](TestProject& p, std::uint64_t sequence) {
    WorkManifest m = store::load_manifest(p.paths.manifest_path).value();
    m.current_sequence = sequence;
    ASSERT_TRUE(store::write_manifest(p.paths.manifest_path, m).ok());
  };
  const Case cases[] = {
      {"as written", [](TestProject&, const auto&) {}, 3, 2},
      {"without config.json",
       [](TestProject& p, const auto&) { std::filesystem::remove(p.paths.config_path); }, 3, 2},
      {"the manifest one behind the ledger", [&](TestProject& p, const auto&) { set_manifest(p, 2); }, 3, 2},
      {"the manifest never written", [&](TestProject& p, const auto&) { set_manifest(p, 0); }, 3, 2},
      {"a torn tail and blank lines",
       [](TestProject& p, const auto&) {
         // The cut line has no newline, so the reader steps back over it and over the blank lines
         // to the third entry, whose time is still the last one.
         write_file(p.paths.ledger_path, read_file(p.paths.ledger_path) + "\n \n{\"entry_id\":\"cut");
       },
       3, 2},
      {"the last line removed (the manifest still counts it)",
       [](TestProject& p, const auto& e) {
         // The manifest still says 3, so the count stays 3, while the last time falls back to the
         // second entry, index 1.
         write_file(p.paths.ledger_path, e[0].serialize() + "\n" + e[1].serialize() + "\n");
       },
       3, 1},
      {"no ledger", [](TestProject& p, const auto&) { std::filesystem::remove(p.paths.ledger_path); }, 3,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestProject p;
    std::vector<LedgerEntry> made;
    for (int i = 0; i < 3; ++i) made.push_back(p.append().value());
    c.change(p, made);
    auto summary = store::read_summary(p.folder);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_EQ(summary->paths, p.paths);
    EXPECT_EQ(summary->manifest.title, "My Song");
    EXPECT_EQ(summary->entries, c.entries);
    EXPECT_EQ(summary->last_entry_time,
              c.last ? std::optional<std::string>(made[*c.last].timestamp_local) : std::nullopt);
  }

  TestProject p;
  ASSERT_TRUE(p.append().ok());
  write_file(p.paths.ledger_path, read_file(p.paths.ledger_path) + "{\"entry_id\":\n");
  auto unreadable = store::read_summary(p.folder);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().chain(),
            "failed to read " + p.paths.ledger_path.string() +
                ": its last line does not read: EOF while parsing a value at line 1 "
                "column 12");
  // The ledger is still damaged here, yet the error is the one about the missing pointer, because
  // both functions resolve the pointer first.
  std::filesystem::remove(p.paths.pointer_path);
  EXPECT_EQ(store::read_summary(p.folder).error().chain(), store::open_project(p.folder).error().chain());
}

TEST(ConfigUpdate, ReadModifyWriteUnderItsOwnLock) {
  TestProject p;
  auto updated = store::update_config(p.paths, [](ProjectConfig& c) -> Status {
    c.checkpoint_policy.mode = "event_triggered";
    return {};
  });
  ASSERT_TRUE(updated.ok()) << updated.error().chain();
  EXPECT_EQ(store::load_config(p.paths.config_path)->checkpoint_policy.mode, "event_triggered");
  // The lock is a file of its own beside config.json, and it stays there after the update has
  // finished.
  EXPECT_TRUE(std::filesystem::exists(p.paths.config_path.string() + ".lock"));
  // A refusing change writes nothing.
  auto refused = store::update_config(p.paths, [](ProjectConfig& c) -> Status {
    // The change is made before the refusal, which shows that the callback works on a loaded copy
    // and that an error from it throws the copy away.
    c.checkpoint_policy.mode = "hybrid";
    return Error("no");
  });
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(store::load_config(p.paths.config_path)->checkpoint_policy.mode, "event_triggered");
  // A malformed file is never replaced.
  write_file(p.paths.config_path, "{");
  // The callback would accept, so the failure comes from loading. Were defaults used in place of
  // the unreadable file, the user's settings would be overwritten.
  auto broken = store::update_config(p.paths, [](ProjectConfig&) -> Status { return {}; });
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "failed to load " + p.paths.config_path.string());
  EXPECT_EQ(read_file(p.paths.config_path), "{");
}

TEST(ManifestUpdate, ChangesTheFileAsItIsNow) {
  TestProject p;
  // Copied before the append, so it still has sequence 0 while the file moves on to 1. Writing
  // such an old copy back with a new title would lose the head.
  WorkManifest stale = p.manifest;
  ASSERT_TRUE(p.append().ok());  // moves the head on disk
  auto renamed = store::update_manifest(p.paths, [](WorkManifest& m) -> Status {
    m.title = "New Title";
    return {};
  });
  ASSERT_TRUE(renamed.ok()) << renamed.error().chain();
  auto on_disk = store::load_manifest(p.paths.manifest_path);
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->title, "New Title");
  EXPECT_EQ(on_disk->current_sequence, 1u);  // the head written by the append is kept
  // update_manifest returns the manifest it wrote, so a caller can go on with it without loading
  // the file again.
  EXPECT_EQ(*on_disk, *renamed);
  EXPECT_NE(stale.current_sequence, on_disk->current_sequence);
}

}  // namespace
}  // namespace tamsel::core
