#include "tamsel/ops/session/history_check.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/ops/session/session_name.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedTamselHome;
using tamsel::testing::TempDir;

// Replaces the `entry_hash` of the ledger's entry `index` (0-based) with another valid-looking hash.
void tamper_entry_hash(const fs::path& folder, std::size_t index) {
  const core::OpenedProject p = testing::open(folder);
  std::string text;
  for (std::size_t i = 0; i < p.entries.size(); ++i) {
    core::LedgerEntry e = p.entries[i];
    if (i == index) e.entry_hash = std::string(64, 'f');
    text += e.serialize() + "\n";
  }
  tamsel::testing::write_file(p.paths.ledger_path, text);
}

TEST(CheckHistory, AnEmptyChainVerifiesAndIsRemembered) {
  ScopedTamselHome home;
  TempDir dir;
  testing::make_session(dir / "song");
  auto report = check_history(dir / "song");
  ASSERT_TRUE(report.ok()) << report.error().chain();
  EXPECT_FALSE(report->issue.has_value());
  EXPECT_EQ(report->entries_verified, 0u);

  const auto history = testing::open(dir / "song").config.verification_history;
  EXPECT_EQ(history.last_verified_ok, std::optional<bool>(true));
  EXPECT_EQ(history.last_verified_detail, std::nullopt);
  ASSERT_TRUE(history.last_verified_at.has_value());
  EXPECT_TRUE(core::timestamp::parse_rfc3339(*history.last_verified_at).has_value());
}

TEST(CheckHistory, TheCheckIsDatedByTheGivenClock) {
  ScopedTamselHome home;
  TempDir dir;
  testing::make_session(dir / "song");
  const core::ManualClock clock(core::timestamp::Instant{1935814089, 0, -90});
  ASSERT_TRUE(check_history(dir / "song", clock).ok());
  EXPECT_EQ(testing::open(dir / "song").config.verification_history.last_verified_at,
            std::optional<std::string>("2031-05-06T04:38:09-01:30"));
}

TEST(CheckHistory, ATamperedThirdEntryIsReportedAsSaveThree) {
  ScopedTamselHome home;
  TempDir dir;
  testing::make_session(dir / "song");
  for (int i = 0; i < 4; ++i) testing::sign_entry(dir / "song");
  tamper_entry_hash(dir / "song", 2);
  const auto config_before = testing::open(dir / "song").config;

  auto report = check_history(dir / "song");
  ASSERT_TRUE(report.ok()) << report.error().chain();
  ASSERT_TRUE(report->issue.has_value());
  EXPECT_EQ(report->entries_verified, 2u);

  const auto config = testing::open(dir / "song").config;
  EXPECT_EQ(config.verification_history.last_verified_ok, std::optional<bool>(false));
  EXPECT_EQ(config.verification_history.last_verified_detail,
            std::optional<std::string>("Problem found at save #3: " + report->issue->fmt()));
  // Nothing else in the configuration changes.
  auto rest = config;
  rest.verification_history = config_before.verification_history;
  EXPECT_EQ(rest, config_before);
}

TEST(CheckHistory, AFolderThatIsNoSessionIsAnError) {
  ScopedTamselHome home;
  TempDir dir;
  auto report = check_history(dir.path());
  ASSERT_FALSE(report.ok());
  EXPECT_NE(report.error().message.find("is not a tamsel project"), std::string::npos);
}

TEST(CheckEverything, CountsVerifiedAndUnreachableSessions) {
  ScopedTamselHome home;
  TempDir dir;
  testing::make_session(dir / "good", std::string("Good"));
  testing::sign_entry(dir / "good");
  testing::make_session(dir / "bad", std::string("Bad one"));
  for (int i = 0; i < 3; ++i) testing::sign_entry(dir / "bad");
  tamper_entry_hash(dir / "bad", 1);
  testing::make_session(dir / "gone");
  fs::remove_all(dir / "gone");

  const SweepSummary sweep = check_everything();
  EXPECT_EQ(sweep.sessions_verified, 2u);
  EXPECT_EQ(sweep.sessions_unreachable, 1u);
  ASSERT_EQ(sweep.failures.size(), 1u);
  EXPECT_EQ(sweep.failures[0].first, "Bad one");
  EXPECT_EQ(sweep.failures[0].second.rfind("Problem found at save #2: ", 0), 0u) << sweep.failures[0].second;

  EXPECT_EQ(testing::open(dir / "good").config.verification_history.last_verified_ok,
            std::optional<bool>(true));
  EXPECT_EQ(testing::open(dir / "bad").config.verification_history.last_verified_ok,
            std::optional<bool>(false));
}

TEST(CheckEverything, NamesAnUntitledSessionAfterItsFolder) {
  ScopedTamselHome home;
  TempDir dir;
  testing::make_session(dir / "Night Drive");
  testing::sign_entry(dir / "Night Drive");
  testing::sign_entry(dir / "Night Drive");
  tamper_entry_hash(dir / "Night Drive", 0);
  ASSERT_TRUE(core::registry::update([](core::Registry& r) -> Status {
                for (auto& e : r.projects) e.title.reset();
                return {};
              }).ok());

  const SweepSummary sweep = check_everything();
  ASSERT_EQ(sweep.failures.size(), 1u);
  EXPECT_EQ(sweep.failures[0].first, "Night Drive");
}

TEST(CheckEverything, AnUnreadableRegistryIsAnEmptySweep) {
  ScopedTamselHome home;
  tamsel::testing::write_file(home.path() / "registry.json", "{ not json");
  const SweepSummary sweep = check_everything();
  EXPECT_EQ(sweep, SweepSummary{});
}

TEST(SessionDisplayName, PrefersATrimmedTitleThenTheFolderName) {
  EXPECT_EQ(session_display_name(std::string("  Demo\u00a0"), "/music/x"), "Demo");
  EXPECT_EQ(session_display_name(std::string(" \t "), "/music/Night Drive"), "Night Drive");
  EXPECT_EQ(session_display_name(std::nullopt, "/music/Night Drive/"), "Night Drive");
  EXPECT_EQ(session_display_name(std::nullopt, "/"), "/");
}

}  // namespace
}  // namespace tamsel::ops
