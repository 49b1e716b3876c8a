/*
 * Fixes the project configuration's JSON form byte for byte and the exact rules for reading it
 * back. Reading fills absent optional parts with defaults, ignores unknown members and otherwise
 * refuses with a message giving line and column; writing emits the whole known structure. Most
 * tests therefore read, check and write again, and the last one puts the text on disk, where it
 * replaces what was there.
 */
#include "tamsel/core/config.hpp"

#include <gtest/gtest.h>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

// Two-space indent, null for unset values, [] for an empty list and no newline at the end. The
// refusal table also relies on its 27 lines, so a change of layout shifts the position expected
// there.
const std::string kDefaultText = R"({
  "checkpoint_policy": {
    "mode": "manual",
    "event_triggers": [],
    "collapse_window_minutes": null
  },
  "retention_policy": {
    "store_blobs": false,
    "purge_blobs_older_than_days": null,
    "always_keep_latest_versions": null,
    "storage_milestones_gb": [
      10,
      20,
      40,
      60,
      80,
      100
    ],
    "last_notified_milestone_gb": null
  },
  "verification_history": {
    "last_verified_at": null,
    "last_verified_ok": null,
    "last_verified_detail": null
  },
  "evidence_pack_builds": []
})";

// Success becomes "(read)", so a text that is wrongly accepted shows up as a mismatch in the table
// of messages.
std::string fault(std::string_view text) {
  auto r = ProjectConfig::deserialize(text);
  return r.ok() ? std::string("(read)") : r.error().message;
}

TEST(ProjectConfig, DefaultIsTheExact546ByteText) {
  const std::string text = ProjectConfig::default_config().serialize();
  EXPECT_EQ(text, kDefaultText);
  EXPECT_EQ(text.size(), 546u);
  ProjectConfig keep = ProjectConfig::default_config();
  keep.retention_policy.store_blobs = true;
  // "true" is one character shorter than "false", hence 545 instead of 546.
  EXPECT_EQ(keep.serialize().size(), 545u);
  auto back = ProjectConfig::deserialize(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, ProjectConfig::default_config());
}

TEST(ProjectConfig, MissingMembersTakeTheirDefaults) {
  auto c = ProjectConfig::deserialize(R"({"checkpoint_policy":{"mode":"hybrid","event_triggers":["save"]}})");
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c->checkpoint_policy.mode, "hybrid");
  EXPECT_TRUE(c->checkpoint_policy.watched());
  EXPECT_FALSE(c->checkpoint_policy.collapse_window_minutes.has_value());
  // An absent section equals a default-constructed one, including its list of milestones, not an
  // empty list.
  EXPECT_EQ(c->retention_policy, RetentionPolicy{});
  EXPECT_EQ(c->retention_policy.storage_milestones_gb, (std::vector<std::uint64_t>{10, 20, 40, 60, 80, 100}));
  EXPECT_EQ(c->verification_history, VerificationHistory{});
  EXPECT_TRUE(c->evidence_pack_builds.empty());
  const std::string text = c->serialize();
  EXPECT_NE(text.find("\"mode\": \"hybrid\""), std::string::npos);
  EXPECT_NE(text.find("\"last_verified_detail\": null"), std::string::npos);
  // A struct may also be given as an array in field order. The outer array stops after the first
  // section and the rest take defaults, while the inner one supplies all three of its elements.
  auto positional = ProjectConfig::deserialize(R"([["manual",[],5]])");
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(positional->checkpoint_policy.collapse_window_minutes, 5u);
  EXPECT_EQ(positional->retention_policy, RetentionPolicy{});
}

TEST(ProjectConfig, ValuesAreCarriedAsRead) {
  const std::string text = R"({
    "checkpoint_policy": {"mode": "HYBRID", "event_triggers": [], "collapse_window_minutes": 4294967295, "x": 1},
    "retention_policy": {"store_blobs": true, "storage_milestones_gb": [40, 10], "extra": [1, 2],
                         "last_notified_milestone_gb": 18446744073709551615},
    "verification_history": {"last_verified_ok": false, "last_verified_detail": "entry #3: bad"},
    "evidence_pack_builds": ["2026-01-01T00:00:00Z"],
    "later": {"nested": true}
  })";
  // Reading does not normalise: the milestones stay in the order 40, 10, and the mode "HYBRID" is
  // kept but is not watched, because the match is case-sensitive. The two large numbers are the
  // maxima of 32 and 64 bits.
  auto c = ProjectConfig::deserialize(text);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_FALSE(c->checkpoint_policy.watched());
  EXPECT_EQ(c->checkpoint_policy.collapse_window_minutes, 4294967295u);
  EXPECT_EQ(c->retention_policy.storage_milestones_gb, (std::vector<std::uint64_t>{40, 10}));
  EXPECT_FALSE(c->retention_policy.purge_blobs_older_than_days.has_value());
  // An unset optional does not compare equal to false, so this also proves that the value was
  // read.
  EXPECT_EQ(c->verification_history.last_verified_ok, false);
  const std::string rewritten = c->serialize();
  // Unknown members are tolerated on reading but not retained, so rewriting a file drops them.
  for (const char* gone : {"\"x\"", "extra", "later"})
    EXPECT_EQ(rewritten.find(gone), std::string::npos) << gone;
  auto again = ProjectConfig::deserialize(rewritten);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *c);
  // The flag has three states, and false must not collapse into null on the way out and back.
  for (auto ok : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    ProjectConfig v;
    v.verification_history.last_verified_ok = ok;
    EXPECT_EQ(ProjectConfig::deserialize(v.serialize())->verification_history.last_verified_ok, ok);
  }
}

TEST(ProjectConfig, Refusals) {
  // The smallest accepted checkpoint section, without outer braces so that a case can append a
  // second section. It is 57 characters long, so with the opening brace, the comma, the quoted
  // name and the colon, a following "retention_policy" value starts at column 79, and its null
  // ends at column 82.
  const std::string cp = R"("checkpoint_policy":{"mode":"manual","event_triggers":[]})";
  struct Case {
    std::string text;
    std::string fault;
  };
  // A section may be absent but not null, and once present it must carry its required members. In
  // array form even the optional third element of the checkpoint policy is required. 4294967296 is
  // one above the 32-bit maximum, and 60.0 is refused although it is a whole number. A repeated
  // name fails at the second name, before the missing event_triggers is noticed.
  const Case cases[] = {
      {"{}", "missing field `checkpoint_policy` at line 1 column 2"},
      {R"({"checkpoint_policy":{}})", "missing field `mode` at line 1 column 23"},
      {R"({"checkpoint_policy":{"event_triggers":[]}})", "missing field `mode` at line 1 column 42"},
      {"{" + cp + R"(,"retention_policy":null})",
       "invalid type: null, expected struct RetentionPolicy at line 1 column 82"},
      {"{" + cp + R"(,"verification_history":null})",
       "invalid type: null, expected struct VerificationHistory at line 1 column 86"},
      {"{" + cp + R"(,"evidence_pack_builds":null})",
       "invalid type: null, expected a sequence at line 1 column 86"},
      {"{" + cp + R"(,"retention_policy":{}})", "missing field `store_blobs` at line 1 column 80"},
      {"{" + cp + R"(,"retention_policy":{"store_blobs":false}})",
       "missing field `storage_milestones_gb` at line 1 column 99"},
      {R"({"checkpoint_policy":{"mode":"m","event_triggers":[],"collapse_window_minutes":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 89"},
      {R"({"checkpoint_policy":{"mode":"m","event_triggers":[],"collapse_window_minutes":60.0}})",
       "invalid type: floating point `60.0`, expected u32 at line 1 column 83"},
      {R"({"checkpoint_policy":{"mode":"m","mode":"m"}})", "duplicate field `mode` at line 1 column 39"},
      {"[]", "invalid length 0, expected struct ProjectConfig with 4 elements at line 1 column 2"},
      {R"([["manual",[]]])",
       "invalid length 2, expected struct CheckpointPolicy with 3 elements at line 1 column 14"},
      {"\"x\"", "invalid type: string \"x\", expected struct ProjectConfig at line 1 column 3"},
      {kDefaultText + "x", "trailing characters at line 27 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.fault) << c.text;
}

TEST(ProjectConfig, WriteFileReplacesTheWholeFile) {
  testing::TempDir dir;
  const auto path = dir / "config.json";
  // The old content is longer than the new text, so writing over it without truncation would leave
  // a tail of x characters.
  testing::write_file(path, std::string(2000, 'x'));
  ProjectConfig c;
  c.checkpoint_policy.mode = "event_triggered";
  ASSERT_TRUE(c.write_file(path).ok());
  EXPECT_EQ(testing::read_file(path), c.serialize());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind

  // The parent folder is not created on demand, and the error names the requested path, which is
  // what a user can act on.
  const auto missing = dir / "no-such-folder" / "config.json";
  auto failed = c.write_file(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().fmt(),
            "I/O error at " + missing.string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tamsel::core
