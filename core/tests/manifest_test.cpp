/*
 * Pins down the JSON form of a work manifest byte by byte and the wording of each refusal when
 * reading one. A fixture object and a fixture text describe the same project, and the tests
 * compare writing and reading against that pair. Reading is looser than writing: it takes members
 * in varying order, unknown keys and positional arrays, while writing has one fixed layout. The
 * refusal table checks message, line and column together, so changes to the parser's position
 * counting show up here as well.
 */
#include "tamsel/core/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tamsel::core {
namespace {

// Must agree member by member with kNewProjectText. The head hash and sequence are not set here,
// so the text also fixes their defaults, null and 0.
WorkManifest new_project_manifest() {
  WorkManifest m;
  m.schema_version = "0.2";
  m.work_id = "15a8f658-ba45-42ee-a477-4c658db96a49";
  m.title = "Night Drive";
  m.created_at = "2026-01-01T10:00:00+01:00";
  m.contributors.push_back(Contributor{"fde623e2-2f92-4a6e-8e23-69287422eaac", "Ada Q.",
                                       "fgVReIQ5d7P8NR2/JYsMgdCjRkbqwsBW7/Co2eDwHPU=",
                                       "2026-01-01T10:00:00+01:00", std::nullopt, std::nullopt});
  return m;
}

// The raw string starts at the brace and ends at the last one, so the writer may add no final
// newline. Absent values are written as null rather than left out. The text is 18 lines long,
// which one of the refusal cases relies on.
const std::string kNewProjectText = R"({
  "schema_version": "0.2",
  "work_id": "15a8f658-ba45-42ee-a477-4c658db96a49",
  "title": "Night Drive",
  "created_at": "2026-01-01T10:00:00+01:00",
  "contributors": [
    {
      "contributor_id": "fde623e2-2f92-4a6e-8e23-69287422eaac",
      "display_name": "Ada Q.",
      "public_key": "fgVReIQ5d7P8NR2/JYsMgdCjRkbqwsBW7/Co2eDwHPU=",
      "key_created_at": "2026-01-01T10:00:00+01:00",
      "device_label": null,
      "key_backed_up_at": null
    }
  ],
  "current_head_hash": null,
  "current_sequence": 0
})";

// A text that is read without complaint yields "(read)", so a case that should have been refused
// fails as an ordinary string mismatch instead of asking a good result for its error.
std::string fault(std::string_view text) {
  auto r = WorkManifest::deserialize(text);
  return r.ok() ? std::string("(read)") : r.error().message;
}

TEST(WorkManifest, NewProjectManifestIsWrittenExactly) {
  EXPECT_EQ(new_project_manifest().serialize(), kNewProjectText);
  auto back = WorkManifest::deserialize(kNewProjectText);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, new_project_manifest());
}

TEST(WorkManifest, WrittenAsAMemberOfALargerDocument) {
  // The writer keeps the nesting depth, so the manifest's members must come out indented by four
  // spaces here, not by the two they have at the root.
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("manifest");
  WorkManifest m = new_project_manifest();
  // An empty list is written as [] on one line, even in the pretty style.
  m.contributors.clear();
  m.write_json(w);
  w.end_object();
  EXPECT_EQ(w.str(), R"({
  "manifest": {
    "schema_version": "0.2",
    "work_id": "15a8f658-ba45-42ee-a477-4c658db96a49",
    "title": "Night Drive",
    "created_at": "2026-01-01T10:00:00+01:00",
    "contributors": [],
    "current_head_hash": null,
    "current_sequence": 0
  }
})");
}

TEST(WorkManifest, ReadingRules) {
  // No title, an unknown key, another schema version, an empty contributor list, trailing whitespace.
  auto m = WorkManifest::deserialize(
      "{\"current_sequence\":18446744073709551615,\"note\":{\"by\":\"hand\"},\"contributors\":[],"
      "\"created_at\":\"c\",\"work_id\":\"w\",\"schema_version\":\"9.9\"}\n \n");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_FALSE(m->title.has_value());
  EXPECT_EQ(m->schema_version, "9.9");
  // This is 2^64 - 1, the largest value the field holds; it must not pass through a floating-point
  // number, which would round it.
  EXPECT_EQ(m->current_sequence, 18446744073709551615ull);
  // Writing back normalises the text: the missing title becomes null, the foreign version string
  // is kept as it was, and the unknown note is dropped.
  const std::string text = m->serialize();
  EXPECT_NE(text.find("\"title\": null"), std::string::npos);
  EXPECT_NE(text.find("\"schema_version\": \"9.9\""), std::string::npos);
  EXPECT_NE(text.find("\"contributors\": [],"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);

  // Arrays are read by position, in the order in which the members are written. The contributor
  // has five elements instead of six; the absent last one, key_backed_up_at, is taken as null.
  auto positional = WorkManifest::deserialize(R"(["0.2","w",null,"c",[["id","n","k","t",null]],"h",3])");
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(positional->current_head_hash, "h");
  EXPECT_FALSE(positional->contributors[0].key_backed_up_at.has_value());
}

TEST(WorkManifest, TextsWithEscapesRoundTrip) {
  WorkManifest m = new_project_manifest();
  m.title = "Line\nbreak \"quoted\" caf\xC3\xA9";
  const std::string text = m.serialize();
  // Newline and quotes are escaped, while the two UTF-8 bytes of the accented letter are written
  // as they are.
  EXPECT_NE(text.find("\"title\": \"Line\\nbreak \\\"quoted\\\" caf\xC3\xA9\""), std::string::npos);
  auto back = WorkManifest::deserialize(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->title, m.title);
}

TEST(WorkManifest, Refusals) {
  const std::string no_work_id =
      "{\n  \"schema_version\": \"0.2\",\n  \"created_at\": \"c\",\n  \"contributors\": [],\n"
      "  \"current_sequence\": 0\n}";
  // The contributor also lacks its public key, but the repeated name is met first, and reading
  // stops there.
  const std::string dup_in_contributor =
      R"({"contributors":[{"contributor_id":"a","display_name":"b","display_name":"c"}]})";
  struct Case {
    std::string text;
    std::string fault;
  };
  const Case cases[] = {
      {no_work_id, "missing field `work_id` at line 6 column 1"},
      {R"({"work_id":"w"})", "missing field `schema_version` at line 1 column 15"},
      {R"({"schema_version":"s","work_id":"w","contributors":[],"current_sequence":0})",
       "missing field `created_at` at line 1 column 75"},
      {dup_in_contributor, "duplicate field `display_name` at line 1 column 72"},
      {R"({"current_sequence":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"current_sequence":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"current_sequence":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 40"},
      {R"({"contributors":{}})", "invalid type: map, expected a sequence at line 1 column 16"},
      {R"({"contributors":["x"]})",
       "invalid type: string \"x\", expected struct Contributor at line 1 column 20"},
      {R"(["0.2","w",null,"c",[],null])",
       "invalid length 6, expected struct WorkManifest with 7 elements at line 1 column 28"},
      {R"(["0.2","w",null,"c",[],null,0,1])", "trailing characters at line 1 column 31"},
      {R"({"contributors":[["a","b","c","d"]]})",
       "invalid length 4, expected struct Contributor with 6 elements at line 1 column 34"},
      {"7", "invalid type: integer `7`, expected struct WorkManifest at line 1 column 1"},
      {kNewProjectText + "\n x", "trailing characters at line 19 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.fault) << c.text;
}

}  // namespace
}  // namespace tamsel::core
