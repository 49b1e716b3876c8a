/*
 * Checks the names an evidence pack uses on disk: the folder name made from title and date, and
 * the names of stored objects, entries and file copies. Titles are reshaped until they fit, with
 * "session" as the last resort, whereas dates and paths that do not fit are refused with an error.
 * The two predicates for hashes and ids just answer yes or no.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tamsel/evidence/evidence_pack.hpp"

namespace tamsel::evidence {
namespace {

TEST(PackFolderName, SlugRules) {
  // Letters are lower-cased, each run of other characters that are not letters or numerals becomes
  // one hyphen, and hyphens at the ends are dropped, so "  Beat -- 1  " gives "beat-1". A title
  // with nothing left is treated like a missing one.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "session"},
      {std::string("Late Night / Demo #2"), "late-night-demo-2"},
      {std::string("  Beat -- 1  "), "beat-1"},
      {std::string("Caf\u00e9 \u00dcn\u00efcode"), "caf\u00e9-\u00fcn\u00efcode"},
      {std::string("LOUD TITLE"), "loud-title"},
      {std::string(" !?  ... "), "session"},
      {std::string(""), "session"},
      // Full lower-case mapping: U+0130 gives "i" and a combining dot, which is not alphanumeric.
      {std::string("\u0130stanbul"), "i-stanbul"},
      {std::string("Track\u00b2 \u2167 \u0663"), "track\u00b2-\u2177-\u0663"},  // numerics stay
      {std::string("a_b.c/d\\e"), "a-b-c-d-e"},
      {std::string("\u65e5\u672c\u8a9e\u306e\u66f2"), "\u65e5\u672c\u8a9e\u306e\u66f2"},
      {std::string("x\U0001F3B5y"), "x-y"},
  };
  for (const auto& [title, want] : cases) {
    EXPECT_EQ(title_slug(title), want) << (title ? *title : "<none>");
  }
}

TEST(PackFolderName, DatePartIsTheTakesOwnDate) {
  auto name = pack_folder_name(std::string("Late Night / Demo #2"), "2025-03-05T23:10:00+01:00");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "late-night-demo-2_2025-03-05_evidence");
  // In UTC this moment already falls on 1 January 2025; the folder keeps the date as written in
  // the text.
  name = pack_folder_name(std::nullopt, "2024-12-31T23:59:59.5-08:00");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "session_2024-12-31_evidence");

  // Anything but a calendar date in the first ten bytes is refused before it reaches a path.
  for (const std::string bad :
       {"", "2025-03-0", "../../etc/x", "2025-02-30T00:00:00Z", "2025-13-01T00:00:00Z",
        "2025/03/05T00:00:00Z", "20\u00e9-03-05T00", "2025-03-\xc3"}) {
    // The accented case fills ten bytes exactly, since the letter takes two, so a check of length
    // alone would let it through.
    const auto refused = pack_folder_name(std::string("t"), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message.find("does not begin with a date"), std::string::npos);
  }
  // Nothing needs to follow the date; ten bytes are enough.
  EXPECT_TRUE(pack_folder_name(std::nullopt, "2024-02-29"));
}

TEST(StoredNames, HashesAndIds) {
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'a')));
  EXPECT_TRUE(is_sha256_hex("7d4aec0c380b5d5e2754a7a526a92ef5e59987d326f959a60b149b78ecf5f92c"));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  // Three characters and 61 make 64, so it is the characters and not the length that rule this
  // out.
  EXPECT_FALSE(is_sha256_hex("../" + std::string(61, 'a')));
  EXPECT_TRUE(is_uuid("347b4cdf-45ab-4713-98bb-32614704684d"));
  EXPECT_TRUE(is_uuid("347B4CDF-45AB-4713-98BB-32614704684D"));
  // It has the right 36 characters and four hyphens, but not in the right places.
  EXPECT_FALSE(is_uuid("347b4cdf45ab-4713-98bb-32614704684d-"));
  EXPECT_FALSE(is_uuid("../../../../../../../../../../tmp/x"));
  EXPECT_FALSE(is_uuid(""));
}

TEST(StoredNames, CopyNamesArePlainLastComponents) {
  // Both kinds of slash separate components, even mixed in one path, and trailing separators and
  // "." components are skipped. A byte that is not valid UTF-8 becomes U+FFFD rather than causing
  // a refusal.
  const std::vector<std::pair<std::string, std::string>> good{
      {"Song.rpp", "Song.rpp"},
      {"Bounces/mix v1.wav", "mix v1.wav"},
      {"a/b/", "b"},
      {"a/b/.", "b"},
      {"/abs/path/x.wav", "x.wav"},
      {"bad\xff.wav", "bad\uFFFD.wav"},
      // Paths recorded on Windows separate their components with "\\".
      {"Audio\\take1.wav", "take1.wav"},
      {"C:\\Users\\Ada\\Music\\Song.rpp", "Song.rpp"},
      {"Audio/Sub\\mix.wav", "mix.wav"},
      {"Audio\\", "Audio"},
      {"Audio\\.\\take1.wav", "take1.wav"},
  };
  for (const auto& [path, want] : good) {
    const auto name = pack_copy_name(path);
    ASSERT_TRUE(name) << path;
    EXPECT_EQ(*name, want);
  }
  // A path ending in ".." is refused, not resolved to its parent. The explicit length 5 keeps the
  // NUL inside the string, which would otherwise end at "nul".
  for (const std::string& bad :
       std::vector<std::string>{"", "/", ".", "..", "a/..", "x/../..", std::string("nul\0x", 5), "\\",
                                "Audio\\..", "C:\\x\\.\\.."}) {
    const auto refused = pack_copy_name(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message.find("does not end in a plain file name"), std::string::npos);
  }
  // This helper reports the lack of a usable name as an empty string, where pack_copy_name returns
  // an error for the same paths.
  EXPECT_EQ(last_path_component("a/.."), "");
  EXPECT_EQ(last_path_component(""), "");
}

}  // namespace
}  // namespace tamsel::evidence
