/*
 * These tests drive the history check on one session and the sweep over the registered ones, using
 * real ledgers, manifests and configuration files in temporary folders. Small sessions come from
 * the shared fixture and are damaged by rewriting one hash. A long two-signer chain is built once,
 * copied and edited per case, then checked twice: by the chunked reader and by a reference that
 * loads the whole session. Both runs must agree on report, error text and recorded configuration.
 * A problem in the chain is a successful report carrying an issue, while a session that can't be
 * read is an error.
 */
#include "tamsel/ops/session/history_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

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
  // The ledger is parsed and written back whole, with one hash swapped. The links stored in later
  // entries stay as they were, so the entry after the altered one no longer matches its parent
  // either; the tests expect the altered entry to be the one reported.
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

// The third clock field is an offset in minutes and shows up in the stored text: -90 gives
// "-01:30", so 06:08:09 UTC is recorded as 04:38:09.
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
  // Four saves leave one after the damaged entry. Index 2 is the third save, so two entries verify
  // before it and the message counts from one: "save #3".
  for (int i = 0; i < 4; ++i) testing::sign_entry(dir / "song");
  tamper_entry_hash(dir / "song", 2);
  // Taken after the tampering and before the check, so that a difference found below can come from
  // the check alone.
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
  // Copying the old verification history over the new one cancels the expected change, and the
  // comparison then covers the remaining fields.
  rest.verification_history = config_before.verification_history;
  EXPECT_EQ(rest, config_before);
}

// A folder without a session gives an error, not a report with an issue, so callers can tell
// "damaged" from "not a session".
TEST(CheckHistory, AFolderThatIsNoSessionIsAnError) {
  ScopedTamselHome home;
  TempDir dir;
  auto report = check_history(dir.path());
  ASSERT_FALSE(report.ok());
  EXPECT_NE(report.error().message.find("is not a tamsel project"), std::string::npos);
}

// --- The check reads its ledger in chunks: what it says against the whole session opened first.

// What the history check was when it opened the whole session into memory before verifying it.
Result<core::ChainReport> check_of_the_whole_opening(const fs::path& folder, const core::Clock& clock) {
  // Returns early with the error when the session does not open, so nothing is recorded then. The
  // comparison test relies on this when it expects an unchanged configuration.
  TAMSEL_TRY_ASSIGN(project, core::store::open_project(folder));
  core::ChainReport report = core::verify::verify_chain(project.manifest.contributors, project.entries);
  record_verification(project.config, project.paths, report, clock);
  return report;
}

// Two contributors with keys of their own; the second is introduced by a key rotation.
struct Signer {
  core::Contributor contributor;
  core::signing::SigningKey key;
};

// Takes 0 or 1, used as an index without a range check. The keys are generated on the first call
// and kept for the whole process, because the cached long history and the manifests written later
// must refer to the same pair.
const Signer& signer(int which) {
  static const std::vector<Signer> signers = [] {
    std::vector<Signer> out;
    for (const char* id : {"9b0c1d52-8f1e-4c55-a0d9-2f7c0c9e6a11", "1e6f7a30-52b4-4f0e-9a43-6c1d2b8e7f90"}) {
      auto generated = core::signing::generate_key();
      out.push_back({core::Contributor{id, "Ada", generated.public_key, "2026-01-01T10:00:00+01:00",
                                       std::nullopt, std::nullopt},
                     core::signing::key_from_secret(generated.secret_key.view()).value()});
    }
    return out;
  }();
  return signers[static_cast<std::size_t>(which)];
}

// An id that belongs to neither signer falls back to the first one's key. This lets a case seal an
// entry under an invented contributor id.
const Signer& signer_of(const core::LedgerEntry& e) {
  return e.contributor_id == signer(1).contributor.contributor_id ? signer(1) : signer(0);
}

void seal(core::LedgerEntry& e) {
  // The hash has to be computed before signing, since the signature is made over the hash. Any
  // later change to the hashed content, such as the notes, leaves both stale.
  e.entry_hash = core::signing::entry_hash(e).value();
  e.signature = core::signing::sign_hash(signer_of(e).key, e.entry_hash);
}

// Links and seals the entries from `from` on again, after an edit.
void reseal_from(std::vector<core::LedgerEntry>& chain, std::size_t from) {
  // Runs forward because each link needs the fresh hash of the entry before it, and the link must
  // be set before the entry is sealed. Entry 0 keeps its parent list as it is.
  for (std::size_t i = from; i < chain.size(); ++i) {
    if (i > 0) chain[i].parent_entry_hashes = {chain[i - 1].entry_hash};
    seal(chain[i]);
  }
}

// A history long enough to be read in several chunks (about 6.5 MiB of ledger): saves of about 1.6 KiB
// each, signed by the first contributor, who hands over to the second by a key rotation half way.
constexpr std::size_t kLong = 4000;

// Built once and shared, because hashing and signing 4000 entries for each case would be slow.
// Callers get a const reference and must copy before editing.
const std::vector<core::LedgerEntry>& long_history() {
  static const std::vector<core::LedgerEntry> chain = [] {
    std::vector<core::LedgerEntry> c;
    for (std::size_t i = 0; i < kLong; ++i) {
      core::LedgerEntry e;
      e.entry_id = fmt::format("00000000-0000-4000-8000-{:012}", i);
      // The rotation entry itself, number 2000, is still signed by the first contributor; the
      // second signs from 2001 on.
      e.contributor_id = signer(i <= kLong / 2 ? 0 : 1).contributor.contributor_id;
      e.causal_position = i;
      // One second per save, so the times rise along the chain: entry 3999 is stamped 01:06:39.
      e.timestamp_local = fmt::format("2026-03-01T{:02}:{:02}:{:02}+01:00", i / 3600, i / 60 % 60, i % 60);
      e.event_type = core::EventType::ManualCheckpoint;
      e.notes = fmt::format("take {} ", i) + std::string(1500, 'n');
      if (i == kLong / 2) {
        e.event_type = core::EventType::KeyRotation;
        e.key_rotation = core::KeyRotation{signer(1).contributor.contributor_id};
      }
      c.push_back(std::move(e));
    }
    reseal_from(c, 0);
    return c;
  }();
  return chain;
}

std::string ledger_text(const std::vector<core::LedgerEntry>& chain) {
  std::string text;
  for (const auto& e : chain) text += e.serialize() + "\n";
  return text;
}

TEST(CheckHistory, ReadInChunksItSaysWhatTheWholeOpeningSays) {
  ScopedTamselHome home;
  TempDir dir;
  using Entries = std::vector<core::LedgerEntry>;
  const std::size_t late = 3500;  // in the ledger's second chunk
  // Each case writes the session's history files; `says` is what the check's summary line (or its
  // error) holds, so that each fixture is seen to be what it is named.
  struct Case {
    std::string name;
    std::function<void(const core::ProjectPaths&)> make;
    std::string says;
  };
  // Wraps an edit of the chain into a step that writes the ledger. The edit works on a copy, so
  // cases do not affect each other, and nothing is resealed unless the edit does so itself.
  auto with = [](std::function<void(Entries&)> edit) {
    return [edit](const core::ProjectPaths& paths) {
      Entries chain = long_history();
      edit(chain);
      tamsel::testing::write_file(paths.ledger_path, ledger_text(chain));
    };
  };
  const std::string good = fmt::format("History looks good: {} save(s) verified.", kLong);
  // Most edits hit entry 3500, past the rotation. The broken link and the skipped position are not
  // resealed, so their hashes are stale as well, yet the link or position is what must be
  // reported. The borrowed signature comes from entry 3499, made with the same key over another
  // hash.
  const Case cases[] = {
      {"a good long history", with([](Entries&) {}), good},
      {"no entries", [](const core::ProjectPaths& p) { tamsel::testing::write_file(p.ledger_path, ""); },
       "History looks good: 0 save(s) verified."},
      {"no ledger", [](const core::ProjectPaths& p) { fs::remove(p.ledger_path); },
       "History looks good: 0 save(s) verified."},
      {"blank lines and carriage returns",
       [](const core::ProjectPaths& p) {
         // Blank lines must not count as saves: the expected total is still 4000.
         std::string text = "\n";
         for (const auto& e : long_history()) text += e.serialize() + "\r\n\n";
         tamsel::testing::write_file(p.ledger_path, text);
       },
       good},
      {"a broken link", with([&](Entries& c) { c[late].parent_entry_hashes = {std::string(64, '0')}; }),
       "broken parent link"},
      {"a position skipped", with([&](Entries& c) { c[late].causal_position += 1; }), "causal_position gap"},
      {"content changed after signing", with([&](Entries& c) { c[late].notes = "changed"; }),
       "entry_hash mismatch"},
      {"a signature that does not verify",
       with([&](Entries& c) { c[late].signature = c[late - 1].signature; }), "signature does not verify"},
      {"a signer never introduced", with([&](Entries& c) {
         c[late].contributor_id = "mallory";
         // Resealing to the end keeps hashes and links consistent, which leaves the unknown
         // contributor as the thing to report.
         reseal_from(c, late);
       }),
       "was never legitimately introduced"},
      {"a signer the manifest does not list",
       [](const core::ProjectPaths& p) {
         auto m = core::store::load_manifest(p.manifest_path).value();
         // Drops the second contributor, whom the loop below has put last. The ledger stays
         // intact, so the complaint arises at the entries that contributor signed.
         m.contributors.pop_back();
         // A failed assertion here leaves just this lambda; the loop would go on with the case.
         ASSERT_TRUE(core::store::write_manifest(p.manifest_path, m).ok());
         tamsel::testing::write_file(p.ledger_path, ledger_text(long_history()));
       },
       "not found in manifest"},
      {"a manifest key that does not decode",
       [](const core::ProjectPaths& p) {
         auto m = core::store::load_manifest(p.manifest_path).value();
         m.contributors[1].public_key = "AAAA";
         ASSERT_TRUE(core::store::write_manifest(p.manifest_path, m).ok());
         tamsel::testing::write_file(p.ledger_path, ledger_text(long_history()));
       },
       "invalid public key in manifest"},
      {"a torn last line",
       [](const core::ProjectPaths& p) {
         // The cut text has no newline after it. Such an unfinished tail is ignored and the 4000
         // complete saves still verify, unlike the newline-terminated bad line in the cases
         // further down.
         tamsel::testing::write_file(p.ledger_path, ledger_text(long_history()) + "{\"entry_id\": \"cut");
       },
       good},
      {"a fault and a torn last line",
       [&](const core::ProjectPaths& p) {
         Entries c = long_history();
         c[late].notes = "changed";
         tamsel::testing::write_file(p.ledger_path, ledger_text(c) + "{\"entry_id\"");
       },
       "entry_hash mismatch"},
      {"a clock going back and an identity recovery", with([&](Entries& c) {
         // Entry 1000 now carries the time of entry 10, 00:00:10 instead of 00:16:40. A clock
         // running backwards is not an issue that fails the chain.
         c[1000].timestamp_local = c[10].timestamp_local;
         c[late].event_type = core::EventType::IdentityRecovery;
         c[late].identity_recovery = core::IdentityRecovery{{signer(0).contributor.contributor_id}};
         // Starting at the earlier of the two edits covers both, as resealing runs to the end of
         // the chain.
         reseal_from(c, 1000);
       }),
       good},
      {"a line that does not read",
       [&](const core::ProjectPaths& p) {
         std::string text = ledger_text(long_history());
         // Inserts after the first newline found from the middle on, so the bad line stands
         // between two whole entries.
         text.insert(text.find('\n', text.size() / 2) + 1, "{oops}\n");
         tamsel::testing::write_file(p.ledger_path, text);
       },
       "failed to parse JSON at"},
      {"a fault, then a line that does not read",
       [&](const core::ProjectPaths& p) {
         Entries c = long_history();
         // The fault sits near the start and the unreadable line at the very end. The read error
         // must win, so the chunked check can't stop reading at the first fault it finds.
         c[10].notes = "changed";
         tamsel::testing::write_file(p.ledger_path, ledger_text(c) + "{oops}\n");
       },
       "failed to parse JSON at"},
      {"a line that does not read, then text that is not UTF-8",
       [&](const core::ProjectPaths& p) {
         std::string text = ledger_text(long_history());
         text.insert(text.find('\n', 1000) + 1, "{oops}\n");
         // The bad byte lands inside the last entry, far behind the bad line. The encoding error
         // still takes precedence, as it does when the whole text is decoded before any line is
         // parsed.
         text.insert(text.size() - 100, "\xff");
         tamsel::testing::write_file(p.ledger_path, text);
       },
       "stream did not contain valid UTF-8"},
      {"a ledger that is a folder",
       [](const core::ProjectPaths& p) {
         fs::remove(p.ledger_path);
         fs::create_directory(p.ledger_path);
       },
       "failed to read"},
      {"no session here", [](const core::ProjectPaths& p) { fs::remove(p.pointer_path); },
       "is not a tamsel project"},
  };

  const core::ManualClock clock(core::timestamp::Instant{1935814089, 0, 60});
  auto config_text = [](const core::ProjectPaths& p) {
    // A fixed text for an absent file lets the before and after states be compared without a
    // special case.
    return fs::exists(p.config_path) ? tamsel::testing::read_file(p.config_path) : std::string("(none)");
  };
  SweepSummary expected_sweep;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    const core::InitOutcome made = testing::make_session(folder);
    const auto paths = core::store::project_paths(folder, made.work_id).value();
    auto manifest = core::store::load_manifest(paths.manifest_path).value();
    // Set before the case's own step runs, because some cases alter this manifest further.
    manifest.contributors = {signer(0).contributor, signer(1).contributor};
    ASSERT_TRUE(core::store::write_manifest(paths.manifest_path, manifest).ok());
    c.make(paths);
    const std::string config_before = config_text(paths);
    // A store made before its files were private: the check takes the bits off, as opening does.
    fs::permissions(paths.manifest_path, fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);

    // The chunked check goes first, while the extra permission bits are still there. Running the
    // whole opening earlier could clear them and hide a check that does not.
    const auto in_chunks = check_history(folder, clock);
    if (fs::exists(paths.pointer_path)) {
      EXPECT_EQ(
          fs::status(paths.manifest_path).permissions() & (fs::perms::group_all | fs::perms::others_all),
          fs::perms::none);
    }
    const std::string config_in_chunks = config_text(paths);
    // Puts the earlier configuration back so that the second run starts from the same state. With
    // the same fixed clock, both must then write identical text.
    if (fs::exists(paths.config_path)) tamsel::testing::write_file(paths.config_path, config_before);
    const auto whole = check_of_the_whole_opening(folder, clock);

    // The message is evaluated only when the two outcomes differ, so the side whose error is read
    // is the one that failed.
    ASSERT_EQ(in_chunks.ok(), whole.ok()) << (whole.ok() ? in_chunks.error().chain() : whole.error().chain());
    EXPECT_EQ(config_in_chunks, config_text(paths)) << "the same outcome recorded";
    if (!whole.ok()) {
      EXPECT_EQ(in_chunks.error().chain(), whole.error().chain());
      EXPECT_NE(whole.error().chain().find(c.says), std::string::npos) << whole.error().chain();
      EXPECT_EQ(config_in_chunks, config_before) << "nothing recorded";
      ++expected_sweep.sessions_unreachable;
      continue;
    }
    EXPECT_EQ(*in_chunks, *whole);
    EXPECT_EQ(core::verify::report_text(*in_chunks), core::verify::report_text(*whole));
    EXPECT_EQ(core::verify::summary_line(*in_chunks), core::verify::summary_line(*whole));
    EXPECT_EQ(problem_text(*in_chunks), problem_text(*whole));
    EXPECT_NE(core::verify::summary_line(*whole).find(c.says), std::string::npos)
        << core::verify::summary_line(*whole);
    ++expected_sweep.sessions_verified;
    // A session with an issue counts as verified and is listed as a failure too. These sessions
    // are expected under their folder's name, which is the case name.
    if (whole->issue) expected_sweep.failures.emplace_back(c.name, problem_text(*whole));
  }

  // The sweep checks each registered session the same way.
  EXPECT_EQ(check_everything(clock), expected_sweep);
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
  // The folder goes but the registry entry stays, which makes this session the unreachable one.
  fs::remove_all(dir / "gone");

  const SweepSummary sweep = check_everything();
  EXPECT_EQ(sweep.sessions_verified, 2u);
  EXPECT_EQ(sweep.sessions_unreachable, 1u);
  ASSERT_EQ(sweep.failures.size(), 1u);
  EXPECT_EQ(sweep.failures[0].first, "Bad one");
  // A result of 0 from this search means the text starts with the prefix. Index 1 was altered,
  // hence save #2.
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
  // Clears the titles in the registry, so the sweep has to fall back to the folder name.
  ASSERT_TRUE(core::registry::update([](core::Registry& r) -> Status {
                for (auto& e : r.projects) e.title.reset();
                return {};
              }).ok());

  const SweepSummary sweep = check_everything();
  ASSERT_EQ(sweep.failures.size(), 1u);
  EXPECT_EQ(sweep.failures[0].first, "Night Drive");
}

// A registry that does not parse yields a default summary with zero counts, not an error.
TEST(CheckEverything, AnUnreadableRegistryIsAnEmptySweep) {
  ScopedTamselHome home;
  tamsel::testing::write_file(home.path() / "registry.json", "{ not json");
  const SweepSummary sweep = check_everything();
  EXPECT_EQ(sweep, SweepSummary{});
}

TEST(SessionDisplayName, PrefersATrimmedTitleThenTheFolderName) {
  // The no-break space is trimmed like ordinary blanks, and a title of blanks alone counts as
  // none. A trailing slash must not give an empty name, and the root, which has no folder name, is
  // shown as "/".
  EXPECT_EQ(session_display_name(std::string("  Demo\u00a0"), "/music/x"), "Demo");
  EXPECT_EQ(session_display_name(std::string(" \t "), "/music/Night Drive"), "Night Drive");
  EXPECT_EQ(session_display_name(std::nullopt, "/music/Night Drive/"), "Night Drive");
  EXPECT_EQ(session_display_name(std::nullopt, "/"), "/");
}

}  // namespace
}  // namespace tamsel::ops
