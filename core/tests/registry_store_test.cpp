/*
 * Tests the project registry, the health check of a registered project and the pointer file
 * against real files in temporary homes and folders. Registry changes read the whole file, alter
 * the list and write it all back, so the tests look at the exact bytes left behind, at what
 * happens when reading fails, and at two processes changing the file at once. The health check
 * starts from a registry entry and goes through pointer, central store and ledger; each damaged
 * project must yield the message for its own fault.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/testing/child_process.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::ChildProcess;
using tamsel::testing::read_file;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::write_file;
using testing::TestProject;

TEST(RegistryFile, MissingFileIsEmptyAndFirstAddCreatesIt) {
  ScopedTamselHome home;
  const auto path = home.path() / "registry.json";
  EXPECT_EQ(registry::registry_path().value(), path);
  auto entries = registry::load_entries();
  ASSERT_TRUE(entries.ok());
  EXPECT_TRUE(entries->empty());
  // Reading a missing registry gives an empty list and must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(registry::add_project("w1", "/music/a \"b\"", "Title").ok());
  const std::string text = read_file(path);
  // The registration time comes from the clock, so it is read out of the file, checked to be a
  // valid timestamp, and then put into the expected text below.
  const auto reg = Registry::deserialize(text).value();
  EXPECT_EQ(reg.schema_version, "0.1");
  ASSERT_EQ(reg.projects.size(), 1u);
  EXPECT_TRUE(timestamp::parse_rfc3339(reg.projects[0].registered_at).has_value());
  EXPECT_EQ(text,
            "{\n  \"schema_version\": \"0.1\",\n  \"projects\": [\n    {\n      \"work_id\": \"w1\",\n"
            "      \"project_path\": \"/music/a \\\"b\\\"\",\n      \"title\": \"Title\",\n"
            "      \"registered_at\": \"" +
                reg.projects[0].registered_at + "\"\n    }\n  ]\n}");
}

TEST(RegistryFile, DuplicatesAreKeptAndRemovedTogether) {
  ScopedTamselHome home;
  ASSERT_TRUE(registry::add_project("w1", "/a", std::nullopt).ok());
  ASSERT_TRUE(registry::add_project("w2", "/b", std::nullopt).ok());
  ASSERT_TRUE(registry::add_project("w1", "/c", std::nullopt).ok());
  ASSERT_EQ(registry::load_entries()->size(), 3u);
  // Work ids are not unique in the file, so removal filters the whole list: of w1, w2, w1 only w2
  // at /b is left.
  ASSERT_TRUE(registry::remove_project("w1").ok());
  auto left = registry::load_entries().value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].project_path, "/b");
  EXPECT_FALSE(left[0].title);
}

TEST(RegistryFile, RemovingRewritesInTheWrittenForm) {
  ScopedTamselHome home;
  const auto path = home.path() / "registry.json";
  // Removing an unknown id is not an error, and it still writes: with no file there yet, an empty
  // registry appears.
  ASSERT_TRUE(registry::remove_project("nothing").ok());
  EXPECT_EQ(read_file(path), "{\n  \"schema_version\": \"0.1\",\n  \"projects\": []\n}");
  // Written as if by hand: members out of order, no title and an unknown key. The removal below
  // matches nothing, yet the rewrite orders the members, adds a null title, drops the extra key
  // and keeps version 7.
  write_file(path, R"({"projects":[{"work_id":"w","project_path":"/p","registered_at":"t","extra":1}],
                       "schema_version":"7"})");
  ASSERT_TRUE(registry::remove_project("other").ok());
  EXPECT_EQ(
      read_file(path),
      "{\n  \"schema_version\": \"7\",\n  \"projects\": [\n    {\n      \"work_id\": \"w\",\n      "
      "\"project_path\": \"/p\",\n      \"title\": null,\n      \"registered_at\": \"t\"\n    }\n  ]\n}");
}

TEST(RegistryFile, UnreadableRegistryIsNeverReplaced) {
  ScopedTamselHome home;
  const auto path = home.path() / "registry.json";
  // cause_prefix holds only the start of the expected cause, so the column, or the parser's whole
  // message in the whitespace case, can change without breaking the test.
  struct Case {
    const char* name;
    std::string content;
    std::string cause_prefix;
  } cases[] = {
      {"only whitespace", "  \n", "failed to parse project registry at " + path.string() + ": "},
      {"missing registered_at",
       R"({"schema_version":"0.1","projects":[{"work_id":"w","project_path":"/p"}]})",
       "failed to parse project registry at " + path.string() + ": missing field `registered_at` at line 1"},
      {"not UTF-8", "{\"schema_version\":\"\xff\"}",
       "I/O error at " + path.string() + ": stream did not contain"},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    // Both calls run while the list is built, before the first check of the body, so the content
    // check after the loop covers the add and the removal together.
    for (Status s : {registry::add_project("w", "/p", std::nullopt), registry::remove_project("w")}) {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message, "failed to load " + path.string()) << c.name;
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(s.error().causes.at(0).rfind(c.cause_prefix, 0), 0u)
          << c.name << ": " << s.error().causes.at(0);
    }
    // A change that started from an empty list after a failed read would wipe the user's sessions;
    // the bytes must be exactly those written above.
    EXPECT_EQ(read_file(path), c.content) << c.name;
    EXPECT_FALSE(registry::load_entries().ok());
  }
  // A registry that exists but cannot be examined is not taken for a missing one.
  std::filesystem::remove(path);
  // A folder in the registry's place makes the path exist without being readable as a file. It
  // must give an error, since taking it for a missing registry would let the add go on with an
  // empty list.
  std::filesystem::create_directories(path);
  EXPECT_FALSE(registry::read_registry(path).ok());
  EXPECT_FALSE(registry::add_project("w", "/p", std::nullopt).ok());
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// An add is a read followed by a rewrite of the whole file. Unless both steps happen under one
// lock, one process would write back a list that lacks the other's latest entry, and the total
// would fall short of 80.
TEST(RegistryFile, ConcurrentAddsFromTwoProcessesAllSurvive) {
  ScopedTamselHome home;
  auto adder = [](const char* prefix) {
    // The prefix is captured by value because the returned function runs after adder has returned
    // and its parameter is gone.
    return [prefix] {
      for (int i = 0; i < 40; ++i) {
        if (!registry::add_project(prefix + std::to_string(i), "/p", std::nullopt).ok()) return 1;
      }
      return 0;
    };
  };
  ChildProcess a(adder("a"));
  ChildProcess b(adder("b"));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(registry::load_entries()->size(), 80u);
}

TEST(CheckProject, HealthyProjectSummary) {
  TestProject p;
  EntryDraft d1;
  // Only the older entry names a DAW, so last_daw must be found by looking back past the newest
  // entry.
  d1.daw_context = DawContext{"Reaper", "linux"};
  ASSERT_TRUE(
      entry_builder::append_entry(p.known, p.paths, p.manifest, p.contributor_id, *p.key, std::move(d1))
          .ok());
  ASSERT_TRUE(p.append().ok());  // newest entry names no DAW
  std::filesystem::create_directories(p.paths.objects_dir);
  write_file(p.paths.objects_dir / "aa", std::string(100, 'x'));
  // Unfinished temporary files do not count towards the stored size: the result must be 100 bytes,
  // not 150.
  write_file(p.paths.objects_dir / ".tmp-unfinished", std::string(50, 'x'));
  // Read before the torn piece is added, so that last is the newest complete entry, whose time the
  // summary must show.
  auto last = store::read_ledger(p.paths.ledger_path)->entries.back();
  // The fragment has no newline, so it counts as a torn tail and not as a corrupt line. The
  // project stays healthy with two takes.
  write_file(p.paths.ledger_path, read_file(p.paths.ledger_path) + "{\"torn");

  auto health =
      registry::check_project(RegistryEntry{p.manifest.work_id, p.folder.string(), std::nullopt, "t"});
  ASSERT_TRUE(health.healthy()) << health.as_problem()->message;
  const auto& h = *health.as_healthy();
  EXPECT_EQ(h.take_count, 2u);
  EXPECT_EQ(h.last_saved_at, last.timestamp_local);
  EXPECT_EQ(h.last_daw, "Reaper");
  EXPECT_EQ(h.stored_bytes, 100u);

  // A project without takes is healthy as well: it has a count of zero and no last time or DAW,
  // rather than a problem.
  TestProject empty;
  auto fresh = registry::check_project(
      RegistryEntry{empty.manifest.work_id, empty.folder.string(), std::nullopt, "t"});
  ASSERT_TRUE(fresh.healthy());
  EXPECT_EQ(fresh.as_healthy()->take_count, 0u);
  EXPECT_FALSE(fresh.as_healthy()->last_saved_at);
  EXPECT_FALSE(fresh.as_healthy()->last_daw);
}

TEST(CheckProject, Problems) {
  // expected is a function and not a string because the messages contain paths and ids that exist
  // only once the case's project has been created.
  struct Case {
    const char* name;
    std::function<void(TestProject&)> damage;
    std::function<std::string(TestProject&)> expected;
  } cases[] = {
      {"no pointer", [](TestProject& p) { std::filesystem::remove(p.paths.pointer_path); },
       [](TestProject&) {
         return std::string(
             "no .tamsel pointer file found at this path (folder moved, renamed, or de-init'd by hand)");
       }},
      {"pointer unreadable", [](TestProject& p) { write_file(p.paths.pointer_path, "{}"); },
       [](TestProject& p) {
         return "pointer file unreadable: pointer file " + p.paths.pointer_path.string() +
                " is malformed (if it was hand-edited, that's likely why): missing field `schema_version` at "
                "line 1 "
                "column 2";
       }},
      {"re-linked",
       [](TestProject& p) { ASSERT_TRUE(pointer::write_pointer(p.paths.pointer_path, "other-id").ok()); },
       [](TestProject& p) {
         return "the pointer at this path now links to a different project (work_id other-id, expected " +
                p.manifest.work_id + ")";
       }},
      {"history deleted", [](TestProject& p) { std::filesystem::remove_all(p.paths.history_dir); },
       [](TestProject& p) { return "central store missing at " + p.paths.history_dir.string(); }},
      {"ledger corrupt",
       [](TestProject& p) {
         ASSERT_TRUE(p.append().ok());
         // The bad line goes in front of a good one and ends with a newline, so it cannot pass for
         // a torn tail. The n of "not" starts the word null, and the o in column 2 breaks it,
         // hence "expected ident" at that column.
         write_file(p.paths.ledger_path, "not json\n" + read_file(p.paths.ledger_path));
       },
       [](TestProject& p) {
         return "ledger unreadable: failed to parse JSON at " + p.paths.ledger_path.string() +
                " line 1: expected ident at line 1 column 2";
       }},
  };
  for (auto& c : cases) {
    // A new project for each case keeps one case's damage out of the next.
    TestProject p;
    c.damage(p);
    // The registry entry itself stays correct, so the problem reported can come only from the
    // damage done on disk.
    auto health =
        registry::check_project(RegistryEntry{p.manifest.work_id, p.folder.string(), std::nullopt, "t"});
    ASSERT_FALSE(health.healthy()) << c.name;
    EXPECT_EQ(health.as_problem()->message, c.expected(p)) << c.name;
  }
}

TEST(PointerFile, WrittenFormAndReadErrors) {
  TestProject p;
  const std::string text = read_file(p.paths.pointer_path);
  EXPECT_EQ(text, "{\n  \"schema_version\": \"0.2\",\n  \"work_id\": \"" + p.manifest.work_id +
                      "\",\n  \"warning\": \"" + std::string(ProjectPointer::kWarning) + "\"\n}");
  EXPECT_TRUE(pointer::has_pointer(p.folder));
  EXPECT_FALSE(pointer::has_pointer(p.sessions / "missing"));
  EXPECT_EQ(pointer::read_pointer(p.paths.pointer_path)->work_id, p.manifest.work_id);

  // A folder that happens to be named .tamsel is not a pointer: has_pointer says no, and reading
  // it reports the system's error instead of a malformed file.
  const auto folder_pointer = p.sessions / "dir" / ".tamsel";
  std::filesystem::create_directories(folder_pointer);
  EXPECT_FALSE(pointer::has_pointer(p.sessions / "dir"));
  auto as_folder = pointer::read_pointer(folder_pointer);
  ASSERT_FALSE(as_folder.ok());
  EXPECT_EQ(as_folder.error().chain(),
            "failed to read pointer file " + folder_pointer.string() + ": Is a directory (os error 21)");

  // An empty file opens without trouble, so the fault comes from the parser; column 0 means that
  // no character had been read.
  write_file(p.paths.pointer_path, "");
  auto empty = pointer::read_pointer(p.paths.pointer_path);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().chain(),
            "pointer file " + p.paths.pointer_path.string() +
                " is malformed (if it was hand-edited, that's likely why): EOF while parsing a "
                "value at line 1 column 0");

  // Writing a pointer does not create the folder it belongs in; a missing folder is reported with
  // the path and the system's reason.
  auto unwritable = pointer::write_pointer(p.sessions / "no-such-dir" / ".tamsel", "w");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().chain(), "failed to write pointer file " +
                                            (p.sessions / "no-such-dir/.tamsel").string() +
                                            ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tamsel::core
