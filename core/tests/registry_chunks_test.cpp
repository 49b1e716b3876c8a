// A registry read in chunks on several threads gives what the one-thread reading gives: the same
// sessions for every well-formed text, and the same refusal, word for word, for every text it
// refuses, wherever the fault is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsel/core/registry.hpp"

namespace tamsel::core {
namespace {

// The number added to i keeps the last group of the id at twelve digits, so entry 5 ends in
// 100000000005. The title goes in unescaped: a caller that passes quotes or backslashes must
// escape them for JSON itself.
std::string entry(int i, const std::string& title = "") {
  return "{\"work_id\": \"00000000-0000-4000-8000-" + std::to_string(100000000000 + i) +
         "\", \"project_path\": \"/music/Session " + std::to_string(i) + "\", \"title\": \"" +
         (title.empty() ? "Session " + std::to_string(i) : title) +
         "\", \"registered_at\": \"2026-01-01T10:00:00+00:00\"}";
}

// The separator goes before each entry but the first, so a caller can spoil the list on purpose:
// ",," gives two commas between neighbours and " " gives none.
std::string registry(const std::vector<std::string>& entries, const std::string& sep = ",\n    ") {
  std::string list;
  for (std::size_t i = 0; i < entries.size(); ++i) list += (i > 0 ? sep : "") + entries[i];
  return "{\n  \"schema_version\": \"0.1\",\n  \"projects\": [\n    " + list + "\n  ]\n}";
}

std::vector<std::string> entries(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(entry(i));
  return out;
}

TEST(RegistryChunks, EveryTextReadsAsOnOneThread) {
  // Replaces one of forty sessions, which places the fault at a chosen depth of the list: 0 for
  // the start, 20 for the middle, 39 for the end. The index must stay below 40.
  auto with = [](int at, const std::string& e) {
    auto list = entries(40);
    list[static_cast<std::size_t>(at)] = e;
    return registry(list);
  };
  const std::string serialized = [] {
    Registry r = Registry::new_registry();
    for (int i = 0; i < 50; ++i)
      r.projects.push_back({std::to_string(i), "/m/" + std::to_string(i), std::nullopt, "t"});
    // Brackets, braces, escaped quotes and a multi-byte character inside a string must not be
    // taken for the structure by whatever splits the list into chunks.
    r.projects[7].title = "a \"quoted\" {title} [with] brackets, \\ and 夜";
    return r.serialize();
  }();
  struct Case {
    const char* name;
    std::string text;
  };
  // Well-formed and faulty texts stand in one table with no expected result, because the
  // one-thread reading supplies it.
  const std::vector<Case> cases = {
      {"many sessions", registry(entries(40))},
      {"the registry's own writing", serialized},
      {"one session", registry(entries(1))},
      {"no sessions", registry({})},
      {"fewer sessions than threads", registry(entries(3))},
      {"braces, brackets and escapes in strings", with(5, entry(5, "x \\\"}]{[,\\\\ \\u00fc 夜"))},
      {"no blanks", registry(entries(40), ",")},
      {"a trailing comma", registry(entries(40), ",") + ""},
      {"two commas", registry(entries(40), ",,")},
      {"no comma", registry(entries(40), " ")},
      {"a number among the sessions", with(20, "7")},
      {"a list among the sessions", with(20, "[1, 2]")},
      {"a wrong type in a middle session",
       with(21, "{\"work_id\": 5, \"project_path\": \"/p\", \"registered_at\": \"t\"}")},
      {"an unknown field in the last session",
       with(39, "{\"work_id\": \"w\", \"project_path\": \"/p\", \"registered_at\": \"t\", \"x\": 1}")},
      {"a missing field", with(0, "{\"work_id\": \"w\", \"registered_at\": \"t\"}")},
      {"a list inside a session",
       with(12, "{\"work_id\": [\"w\"], \"project_path\": \"/p\", \"registered_at\": \"t\"}")},
      {"cut short", registry(entries(40)).substr(0, 900)},
      {"a stray word after a session", with(30, entry(30) + " x")},
      {"another list at the root", "{\"schema_version\": [], \"projects\": [" + entry(1) + "]}"},
      {"an unclosed string", with(10, "{\"work_id\": \"w}")},
      {"the list missing its end",
       "{\"schema_version\": \"0.1\", \"projects\": [" + entry(1) + ", " + entry(2) + "}"},
      {"something after the root", registry(entries(10)) + " {}"},
      {"the root a list", "[" + entry(1) + ", " + entry(2) + "]"},
  };
  std::string with_trailing = registry(entries(40));
  // The last ] in the text closes the projects list, as only the root's brace follows it, so the
  // comma lands after the fortieth session.
  with_trailing.insert(with_trailing.rfind(']'), ",");
  std::vector<Case> all = cases;
  all.push_back({"a comma before the list's end", with_trailing});
  for (const auto& c : all) {
    // The reading on one thread is the reference for the thread counts below.
    const auto one = Registry::deserialize_on_threads(c.text, 1);
    // With 16 threads the short lists have fewer sessions than threads, which tests the division
    // of work at its lower end.
    for (unsigned threads : {2u, 4u, 16u}) {
      const auto many = Registry::deserialize_on_threads(c.text, threads);
      // Both outcomes must agree before the next lines look inside them, since they take either
      // the value or the error from both results.
      ASSERT_EQ(many.ok(), one.ok()) << c.name << " on " << threads << " threads";
      if (one.ok()) {
        EXPECT_EQ(*many, *one) << c.name << " on " << threads << " threads";
      } else {
        // The whole chain is compared, including any line and column in it, so a position counted
        // from the start of a chunk instead of the start of the text would fail.
        EXPECT_EQ(many.error().chain(), one.error().chain()) << c.name << " on " << threads << " threads";
      }
    }
  }
  // The comparisons above would also hold if both readings refused everything, so these lines
  // check good texts against fixed expectations: 40 sessions, and the awkward title still at index
  // 7, which shows that the chunks are joined in order.
  EXPECT_TRUE(Registry::deserialize_on_threads(registry(entries(40)), 4).ok());
  EXPECT_EQ(Registry::deserialize_on_threads(registry(entries(40)), 4)->projects.size(), 40u);
  EXPECT_EQ(Registry::deserialize_on_threads(serialized, 4)->projects[7].title,
            "a \"quoted\" {title} [with] brackets, \\ and 夜");
}

}  // namespace
}  // namespace tamsel::core
