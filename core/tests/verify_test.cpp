#include "tamsel/core/verify.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/signing.hpp"

namespace tamsel::core {
namespace {

// A project under construction: contributors with real keys and a chain signed entry by entry.
class ChainBuilder {
 public:
  // Adds a contributor to the manifest with a fresh key.
  void contributor(const std::string& id) {
    auto generated = signing::generate_key();
    contributors.push_back(Contributor{id, "Name " + id, generated.public_key, "2026-01-01T10:00:00+01:00"});
    keys.emplace(id, signing::key_from_secret(generated.secret_key.view()).value());
  }

  // Appends an entry at the next position, linked to the previous one, and signs it.
  LedgerEntry& add(const std::string& signer, EventType type = EventType::SessionSave) {
    LedgerEntry e;
    e.entry_id = fmt::format("entry-{}", entries.size());
    e.contributor_id = signer;
    e.causal_position = entries.size();
    if (!entries.empty()) e.parent_entry_hashes = {entries.back().entry_hash};
    e.timestamp_local = fmt::format("2026-03-01T21:{:02}:00+01:00", entries.size());
    e.event_type = type;
    if (type == EventType::KeyRotation) e.key_rotation = KeyRotation{"unset"};
    if (type == EventType::IdentityRecovery) e.identity_recovery = IdentityRecovery{{"lost"}};
    entries.push_back(std::move(e));
    sign(entries.back());
    return entries.back();
  }

  // (Re)computes an entry's hash and signs it with its contributor's key.
  void sign(LedgerEntry& e) {
    e.entry_hash = signing::entry_hash(e).value();
    e.signature = signing::sign_hash(keys.at(e.contributor_id), e.entry_hash);
  }
  void resign(std::size_t i) { sign(entries[i]); }

  [[nodiscard]] ChainReport verify() const { return verify::verify_chain(contributors, entries); }

  std::vector<Contributor> contributors;
  std::vector<LedgerEntry> entries;
  std::map<std::string, signing::SigningKey> keys;
};

TEST(VerifyChain, EmptyChain) {
  const ChainReport report = verify::verify_chain({}, {});
  EXPECT_EQ(report, ChainReport{});
  EXPECT_EQ(verify::report_text(report), "Chain verified: 0 entries, head (empty chain)");
  EXPECT_EQ(verify::summary_line(report), "History looks good: 0 save(s) verified.");
}

TEST(VerifyChain, SingleEntry) {
  ChainBuilder b;
  b.contributor("alice");
  b.add("alice");
  const ChainReport report = b.verify();
  EXPECT_FALSE(report.issue);
  EXPECT_EQ(report.entries_verified, 1u);
  EXPECT_EQ(report.head_entry_hash, b.entries[0].entry_hash);
  EXPECT_EQ(verify::report_text(report), "Chain verified: 1 entries, head " + b.entries[0].entry_hash);
  EXPECT_EQ(verify::summary_line(report), "History looks good: 1 save(s) verified.");
}

TEST(VerifyChain, ParentLinks) {
  ChainBuilder b;
  b.contributor("alice");
  b.add("alice");
  b.add("alice");
  const std::string h0 = b.entries[0].entry_hash;

  {  // a first entry with a parent
    ChainBuilder c = ChainBuilder();
    c.contributor("alice");
    c.add("alice").parent_entry_hashes = {"ab\"c"};
    c.resign(0);
    const auto report = c.verify();
    ASSERT_TRUE(report.issue);
    EXPECT_EQ(
        report.issue->fmt(),
        R"(entry #0 (entry-0): broken parent link (expected parent_entry_hashes None, found ["ab\"c"]))");
    EXPECT_FALSE(report.head_entry_hash);
  }
  auto broken_with = [&](std::vector<std::string> parents) {
    ChainBuilder c = std::move(b);
    c.entries[1].parent_entry_hashes = std::move(parents);
    c.resign(1);
    auto report = c.verify();
    b = std::move(c);
    return report;
  };
  auto report = broken_with({});
  ASSERT_TRUE(report.issue);
  EXPECT_EQ(report.issue->kind, ChainIssue::Kind::BrokenParentLink);
  EXPECT_EQ(
      report.issue->fmt(),
      "entry #1 (entry-1): broken parent link (expected parent_entry_hashes Some(\"" + h0 + "\"), found [])");
  EXPECT_EQ(report.entries_verified, 1u);
  EXPECT_EQ(report.head_entry_hash, h0);
  report = broken_with({h0, h0});  // the right hash twice
  ASSERT_TRUE(report.issue);
  EXPECT_EQ(report.issue->found_parents, (std::vector<std::string>{h0, h0}));
  EXPECT_EQ(report.issue->fmt(),
            "entry #1 (entry-1): broken parent link (expected parent_entry_hashes Some(\"" + h0 +
                "\"), found [\"" + h0 + "\", \"" + h0 + "\"])");
  report = broken_with({h0});
  EXPECT_FALSE(report.issue);
}

TEST(VerifyChain, WhoMaySign) {
  ChainBuilder b;
  b.contributor("alice");
  b.contributor("bob");
  b.add("alice");
  b.add("bob");
  auto report = b.verify();
  ASSERT_TRUE(report.issue);
  EXPECT_EQ(report.issue->fmt(),
            "entry #1 (entry-1): contributor_id bob was never legitimately introduced in this chain (not the "
            "bootstrap "
            "contributor, and not named by a prior verified key-rotation entry)");

  // A verified rotation introduces bob; alice may still sign afterwards.
  b.entries.pop_back();
  b.add("alice", EventType::KeyRotation).key_rotation = KeyRotation{"bob"};
  b.resign(1);
  b.add("bob");
  b.add("alice");
  report = b.verify();
  EXPECT_FALSE(report.issue) << report.issue->fmt();
  EXPECT_EQ(report.entries_verified, 4u);

  // A rotation whose own signature fails introduces nobody: the walk stops there.
  b.entries[1].signature = b.entries[0].signature;
  report = b.verify();
  ASSERT_TRUE(report.issue);
  EXPECT_EQ(report.issue->fmt(), "entry #1 (entry-1): signature does not verify: signature error");
  EXPECT_EQ(report.entries_verified, 1u);
}

TEST(VerifyChain, ChecksRunInTheirOrder) {
  {  // neither introduced nor listed: NotIntroduced comes first
    ChainBuilder b;
    b.contributor("alice");
    b.contributor("mallory");
    b.add("alice");
    b.add("mallory");
    b.contributors.pop_back();
    EXPECT_EQ(b.verify().issue->kind, ChainIssue::Kind::NotIntroduced);
  }
  {  // the bootstrap signer missing from the manifest
    ChainBuilder b;
    b.contributor("alice");
    b.add("alice");
    b.contributors.clear();
    const auto report = b.verify();
    ASSERT_TRUE(report.issue);
    EXPECT_EQ(report.issue->fmt(), "entry #0 (entry-0): contributor_id alice not found in manifest");
  }
  {  // wrong position and wrong parent: the position is named
    ChainBuilder b;
    b.contributor("alice");
    b.add("alice");
    b.add("alice");
    b.entries[1].causal_position = 7;
    b.entries[1].parent_entry_hashes = {};
    b.resign(1);
    const auto report = b.verify();
    ASSERT_TRUE(report.issue);
    EXPECT_EQ(report.issue->fmt(), "entry #1: causal_position gap (expected 1, found 7)");
    EXPECT_TRUE(report.issue->entry_id.empty());
  }
}

// An issue about one entry takes its kind's texts in the order its message reads them; a text the
// kind has no field for is left out.
TEST(ChainIssue, EachKindTakesItsTextsInTheOrderOfItsMessage) {
  using Kind = ChainIssue::Kind;
  struct Case {
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {Kind::NotIntroduced,
       "entry #4 (e-4): contributor_id one was never legitimately introduced in this chain (not the "
       "bootstrap "
       "contributor, and not named by a prior verified key-rotation entry)"},
      {Kind::MalformedKeyRotation, "entry #4 (e-4): malformed key rotation: one"},
      {Kind::MalformedIdentityRecovery, "entry #4 (e-4): malformed identity recovery: one"},
      {Kind::ContributorNotInManifest, "entry #4 (e-4): contributor_id one not found in manifest"},
      {Kind::InvalidPublicKey, "entry #4 (e-4): contributor one has an invalid public key in manifest: two"},
      {Kind::EntryHashMismatch,
       "entry #4 (e-4): entry_hash mismatch (stored one, recomputed two) \u2014 entry content was modified "
       "after signing"},
      {Kind::BadSignature, "entry #4 (e-4): signature does not verify: one"},
  };
  for (const auto& c : cases) {
    const ChainIssue issue = ChainIssue::at_entry(c.kind, 4, "e-4", "one", "two");
    EXPECT_EQ(issue.kind, c.kind);
    EXPECT_EQ(issue.index, 4u);
    EXPECT_EQ(issue.fmt(), c.message);
  }
}

TEST(VerifyChain, IdentityRecoveryIsABreak) {
  ChainBuilder b;
  b.contributor("alice");
  b.contributor("carol");
  b.add("carol", EventType::IdentityRecovery);  // a break even at index 0
  b.add("alice", EventType::IdentityRecovery);  // alice was never introduced
  b.add("alice");
  b.add("carol");
  const auto report = b.verify();
  EXPECT_FALSE(report.issue);
  EXPECT_EQ(report.recovery_breaks, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(verify::report_text(report),
            "NOTE: entry #0 is a documented identity-recovery break.\n"
            "NOTE: entry #1 is a documented identity-recovery break.\n"
            "Chain verified: 4 entries, head " +
                b.entries[3].entry_hash);
}

TEST(VerifyChain, PayloadsMustMatchTheEventType) {
  struct Case {
    EventType type;
    bool rotation, recovery;
    std::string message;
  };
  const Case cases[] = {
      {EventType::SessionSave, true, false,
       "entry #1 (entry-1): malformed key rotation: key_rotation payload present on a non-key_rotation "
       "entry"},
      {EventType::KeyRotation, false, false,
       "entry #1 (entry-1): malformed key rotation: event_type is key_rotation but key_rotation payload is "
       "missing"},
      {EventType::KeyRotation, true, true,
       "entry #1 (entry-1): malformed identity recovery: identity_recovery payload present on a "
       "non-identity_recovery entry"},
      {EventType::IdentityRecovery, false, false,
       "entry #1 (entry-1): malformed identity recovery: event_type is identity_recovery but "
       "identity_recovery "
       "payload is missing"},
      {EventType::ConfigChange, false, true,
       "entry #1 (entry-1): malformed identity recovery: identity_recovery payload present on a "
       "non-identity_recovery entry"},
  };
  for (const auto& c : cases) {
    ChainBuilder b;
    b.contributor("alice");
    b.add("alice");
    auto& e = b.add("alice", c.type);
    e.key_rotation = c.rotation ? std::optional<KeyRotation>(KeyRotation{"bob"}) : std::nullopt;
    e.identity_recovery = c.recovery ? std::optional<IdentityRecovery>(IdentityRecovery{{}}) : std::nullopt;
    b.resign(1);
    const auto report = b.verify();
    ASSERT_TRUE(report.issue) << c.message;
    EXPECT_EQ(report.issue->fmt(), c.message);
    EXPECT_TRUE(report.recovery_breaks.empty());
  }
}

TEST(VerifyChain, InvalidPublicKeyFirstMatchWins) {
  ChainBuilder b;
  b.contributor("alice");
  b.add("alice");
  // A second listing of alice with a good key comes too late: the first match is used.
  Contributor good = b.contributors[0];
  b.contributors[0].public_key = base64::encode(std::vector<std::uint8_t>(31, 1));
  b.contributors.push_back(good);
  const auto report = b.verify();
  ASSERT_TRUE(report.issue);
  EXPECT_EQ(report.issue->fmt(),
            "entry #0 (entry-0): contributor alice has an invalid public key in manifest: invalid Ed25519 "
            "key material "
            "in public key: expected 32 bytes, got 31");
}

TEST(VerifyChain, ContentAndSignatureChanges) {
  ChainBuilder b;
  b.contributor("alice");
  b.add("alice");
  b.add("alice");
  b.add("alice");
  const ChainBuilder pristine = [&] {
    ChainBuilder copy;
    copy.contributors = b.contributors;
    copy.entries = b.entries;
    return copy;
  }();
  auto verify_with = [&](auto change) {
    auto entries = pristine.entries;
    change(entries[2]);
    return verify::verify_chain(pristine.contributors, entries);
  };

  const std::string stored = b.entries[2].entry_hash;
  auto report = verify_with([](LedgerEntry& e) { e.notes = "edited"; });
  ASSERT_TRUE(report.issue);
  EXPECT_EQ(report.issue->kind, ChainIssue::Kind::EntryHashMismatch);
  auto edited = b.entries[2];
  edited.notes = "edited";
  const std::string recomputed = signing::entry_hash(edited).value();
  EXPECT_EQ(report.issue->fmt(), "entry #2 (entry-2): entry_hash mismatch (stored " + stored +
                                     ", recomputed " + recomputed +
                                     ") \xe2\x80\x94 entry content was modified after signing");
  EXPECT_EQ(report.entries_verified, 2u);
  EXPECT_EQ(report.head_entry_hash, b.entries[1].entry_hash);
  EXPECT_EQ(verify::report_text(report), "Verification FAILED after 2 entries: " + report.issue->fmt());
  EXPECT_EQ(verify::summary_line(report), "Problem found at save #3: " + report.issue->fmt());

  // An upper-case stored hash is a different text.
  report = verify_with([](LedgerEntry& e) {
    for (auto& ch : e.entry_hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  });
  EXPECT_EQ(report.issue->kind, ChainIssue::Kind::EntryHashMismatch);

  const std::string sig = b.entries[2].signature;
  const auto sig_bytes = base64::decode(sig).value();
  std::vector<std::uint8_t> s_plus_l = sig_bytes;
  // S + L, little-endian: the same scalar modulo L, but not canonical.
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned v = s_plus_l[32 + i] + order[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  const std::string other_sig = b.entries[1].signature;
  const std::pair<std::string, std::string> signatures[] = {
      {other_sig, "signature error"},
      {base64::encode(s_plus_l), "signature error"},
      {sig.substr(0, 86), "invalid base64 signature: Invalid padding"},
      {sig.substr(0, 85) + "B==", "invalid base64 signature: Invalid last symbol 66, offset 85."},
      {sig.substr(0, 87) + "A", "invalid base64 signature: Invalid symbol 61, offset 86."},
      {base64::encode(std::vector<std::uint8_t>(sig_bytes.begin(), sig_bytes.begin() + 63)),
       "expected 64-byte signature, got 63"},
      {"", "expected 64-byte signature, got 0"},
  };
  for (const auto& [text, reason] : signatures) {
    report = verify_with([&](LedgerEntry& e) { e.signature = text; });
    ASSERT_TRUE(report.issue) << reason;
    EXPECT_EQ(report.issue->fmt(), "entry #2 (entry-2): signature does not verify: " + reason);
  }
  EXPECT_FALSE(verify_with([](LedgerEntry&) {}).issue);
}

TEST(VerifyChain, ClockNotes) {
  struct Case {
    std::vector<std::string> times;
    std::optional<std::uint64_t> regression;
  };
  const Case cases[] = {
      {{"2026-03-01T10:00:00+01:00", "2026-03-01T10:00:00+01:00"}, 1},
      {{"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00+01:00", "2026-03-01T08:00:00+01:00"}, 1},
      // the first regression only
      {{"2026-03-01T10:00:00+01:00", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:00+01:00",
        "2020-01-01T00:00:00Z"},
       2},
      // offsets: 10:00 at +02:00 is 08:00 UTC, before 09:30 UTC
      {{"2026-03-01T10:00:00+02:00", "2026-03-01T09:30:00+00:00"}, std::nullopt},
      {{"2026-03-01T10:00:00-01:00", "2026-03-01T10:30:00+00:00"}, 1},
      // fractions count, and "t" or a blank may stand for "T"
      {{"2026-03-01T10:00:00.5+01:00", "2026-03-01t10:00:00.500000001+01:00", "2026-03-01 10:00:00.6+01:00"},
       std::nullopt},
      {{"2026-03-01T10:00:00.5Z", "2026-03-01T10:00:00.4999999999z"}, 1},
      // a timestamp that does not parse is skipped; the next is compared with the last parsed one
      {{"2026-03-01T10:00:00+01:00", "yesterday", "2026-03-01T09:59:59+01:00"}, 2},
      {{"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00", "2026-03-01T10:00:01+01:00"}, std::nullopt},
      {{"2026-03-01T10:00:00+01:00", "2026-02-30T09:00:00+01:00", "2026-03-01T10:00:01+01:00"}, std::nullopt},
      {{"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00+24:00", "2026-03-01T10:00:01+01:00"}, std::nullopt},
      {{"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00.+01:00", "2026-03-01T10:00:01+01:00"},
       std::nullopt},
      {{"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00+0100", "2026-03-01T10:00:01+01:00"}, std::nullopt},
      // a leap second sorts after :59 of the same minute
      {{"2016-12-31T23:59:59.9Z", "2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"}, std::nullopt},
      {{"2024-02-29T12:00:00Z", "2024-02-29T11:00:00Z"}, 1},
  };
  for (const auto& c : cases) {
    ChainBuilder b;
    b.contributor("alice");
    for (const auto& t : c.times) {
      b.add("alice").timestamp_local = t;
      b.resign(b.entries.size() - 1);
    }
    const auto report = b.verify();
    EXPECT_FALSE(report.issue);
    EXPECT_EQ(report.clock_regression_at, c.regression) << c.times[0] << " / " << c.times[1];
  }

  ChainBuilder b;
  b.contributor("alice");
  b.add("alice");
  const std::string first_time = b.entries[0].timestamp_local;
  b.add("alice").timestamp_local = first_time;
  b.resign(1);
  b.add("alice", EventType::IdentityRecovery);
  const auto report = b.verify();
  EXPECT_EQ(verify::report_text(report),
            "NOTE: entry #1's timestamp isn't later than the entry before it (device clock adjustment?).\n"
            "NOTE: entry #2 is a documented identity-recovery break.\n"
            "Chain verified: 3 entries, head " +
                b.entries[2].entry_hash);

  // Notes found up to the failing entry are kept.
  b.entries[2].timestamp_local = "2026-03-01T00:00:00+01:00";
  const auto failed = b.verify();
  ASSERT_TRUE(failed.issue);
  EXPECT_EQ(failed.clock_regression_at, 1u);
  EXPECT_TRUE(failed.recovery_breaks.empty());
}

// An offset written with U+2212 MINUS SIGN counts in the clock note: 10:00 at -01:00 is 11:00 UTC,
// so 10:30 UTC goes back.
TEST(VerifyChain, ClockNoteReadsAUnicodeMinusOffset) {
  ChainBuilder b;
  b.contributor("alice");
  for (const char* t : {"2026-03-01T10:00:00\xE2\x88\x92"
                        "01:00",
                        "2026-03-01T10:30:00+00:00"}) {
    b.add("alice").timestamp_local = t;
    b.resign(b.entries.size() - 1);
  }
  const auto report = b.verify();
  EXPECT_FALSE(report.issue);
  EXPECT_EQ(report.clock_regression_at, std::optional<std::uint64_t>(1));
}

TEST(VerifyChain, DebugTextEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\t\tr\rn\n", R"("q\"b\\t\tr\rn\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"esc\x1b del\x7f", R"("esc\u{1b} del\u{7f}")"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xb5 'x'", "\"caf\xc3\xa9 \xf0\x9f\x8e\xb5 'x'\""},
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},
      {"e\xcc\x81", R"("e\u{301}")"},
      {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& [text, debug] : cases) EXPECT_EQ(verify::debug_text(text), debug);
}

// A long chain is checked on every core a block ahead of the walk; the report is the walk's on one
// core, whichever entry the first problem lies in (before, on and after the edges of the blocks).
TEST(VerifyChain, ReportOnEveryCoreIsTheReportOnOne) {
  ChainBuilder b;
  b.contributor("alice");
  b.contributor("bob");
  b.contributor("mallory");
  b.contributor("carol");
  constexpr std::size_t kEntries = 1100;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::string signer = i < 500 ? "alice" : i < 900 ? "bob" : "carol";
    LedgerEntry& e = b.add(signer, i == 499   ? EventType::KeyRotation
                                   : i == 900 ? EventType::IdentityRecovery
                                              : EventType::SessionSave);
    e.timestamp_local = fmt::format("2026-03-01T{:02}:{:02}:{:02}+01:00", i / 3600, i / 60 % 60, i % 60);
    if (i == 499) e.key_rotation = KeyRotation{"bob"};
    if (i == 300 || i == 1000) e.timestamp_local = "2026-03-01T00:00:00+01:00";  // clock set back
    b.resign(i);
  }
  const ChainReport clean = b.verify();
  ASSERT_FALSE(clean.issue) << clean.issue->fmt();
  EXPECT_EQ(clean.clock_regression_at, 300u);
  EXPECT_EQ(clean.recovery_breaks, std::vector<std::uint64_t>{900});
  for (unsigned threads : {1u, 3u})
    EXPECT_EQ(verify::verify_chain(b.contributors, b.entries, threads), clean);

  using Kind = ChainIssue::Kind;
  using Entries = std::vector<LedgerEntry>;
  const auto resign = [&b](Entries& entries, std::size_t i) {
    entries[i].entry_hash = signing::entry_hash(entries[i]).value();
    entries[i].signature = signing::sign_hash(b.keys.at(entries[i].contributor_id), entries[i].entry_hash);
  };
  // A signer's change re-signed, and every entry after it linked and signed again, so that only the
  // signer is wrong.
  const auto resign_onwards = [&](Entries& entries, std::size_t i) {
    resign(entries, i);
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      entries[j].parent_entry_hashes = {entries[j - 1].entry_hash};
      resign(entries, j);
    }
  };
  struct Damage {
    Kind kind;
    std::function<void(Entries&, std::size_t)> apply;
  };
  const Damage damages[] = {
      {Kind::CausalGap, [](Entries& e, std::size_t i) { e[i].causal_position += 5; }},
      {Kind::BrokenParentLink,
       [&](Entries& e, std::size_t i) {
         e[i].parent_entry_hashes = {std::string(64, 'e')};
         resign(e, i);
       }},
      {Kind::EntryHashMismatch, [](Entries& e, std::size_t i) { e[i].notes = "changed"; }},
      {Kind::BadSignature,
       [](Entries& e, std::size_t i) { e[i].signature = e[i == 0 ? 1 : i - 1].signature; }},
      {Kind::NotIntroduced,
       [&](Entries& e, std::size_t i) {
         e[i].contributor_id = "mallory";
         resign_onwards(e, i);
       }},
      {Kind::MalformedKeyRotation,
       [&](Entries& e, std::size_t i) {
         e[i].key_rotation = KeyRotation{"mallory"};
         resign_onwards(e, i);
       }},
  };
  for (const std::size_t at : {0u, 1u, 255u, 256u, 767u, 768u, 899u, 900u, 1099u}) {
    for (const Damage& d : damages) {
      if (d.kind == Kind::NotIntroduced && (at == 0 || at == 900)) continue;  // anyone may sign there
      struct {
        const std::vector<Contributor>& contributors;
        Entries entries;
      } damaged{b.contributors, b.entries};
      d.apply(damaged.entries, at);
      const ChainReport one = verify::verify_chain(damaged.contributors, damaged.entries, 1);
      SCOPED_TRACE(fmt::format("entry {}: {}", at, one.issue ? one.issue->fmt() : "no issue"));
      ASSERT_TRUE(one.issue);
      EXPECT_EQ(one.issue->kind, d.kind);
      EXPECT_EQ(one.issue->index, at);
      EXPECT_EQ(one.entries_verified, at);
      for (unsigned threads : {0u, 7u}) {
        EXPECT_EQ(verify::verify_chain(damaged.contributors, damaged.entries, threads), one) << threads;
      }

      // The same check fed in chunks of any size, as the append reads a ledger, gives the same report,
      // whether the chunks stay the caller's or are handed over.
      for (const std::size_t chunk : {std::size_t{7}, std::size_t{97}, kEntries}) {
        for (const bool handed_over : {false, true}) {
          verify::ChainCheck chain(damaged.contributors);
          for (std::size_t from = 0; from < kEntries; from += chunk) {
            const auto part =
                std::span<const LedgerEntry>(damaged.entries).subspan(from, std::min(chunk, kEntries - from));
            if (handed_over) {
              chain.add(std::vector<LedgerEntry>(part.begin(), part.end()));
            } else {
              chain.add(part);
            }
          }
          EXPECT_EQ(chain.report(), one) << chunk << (handed_over ? " handed over" : "");
        }
      }
    }
  }
}

// On a chain longer than the checks ahead of the walk may reach at once, the results are handed to
// the walk in order after their slots are reused: the report on every core is still the one of one
// core, with the first problem found on either side of where the slots wrap.
TEST(VerifyChain, LongChainReportOnEveryCoreIsTheReportOnOne) {
  ChainBuilder b;
  b.contributor("alice");
  constexpr std::size_t kEntries = 17'000;
  for (std::size_t i = 0; i < kEntries; ++i) {
    LedgerEntry& e = b.add("alice");
    e.timestamp_local = fmt::format("2026-03-{:02}T{:02}:{:02}:{:02}+01:00", 1 + i / 86400, i / 3600 % 24,
                                    i / 60 % 60, i % 60);
    b.resign(i);
  }
  const ChainReport clean = verify::verify_chain(b.contributors, b.entries, 1);
  ASSERT_FALSE(clean.issue) << clean.issue->fmt();
  EXPECT_EQ(clean.entries_verified, kEntries);
  EXPECT_EQ(verify::verify_chain(b.contributors, b.entries, 0), clean);

  for (const std::size_t at : {16'383u, 16'384u, 16'999u}) {
    std::vector<LedgerEntry> damaged = b.entries;
    damaged[at].signature = damaged[at - 1].signature;
    if (at + 1 < kEntries) damaged[at + 1].notes = "changed";  // a later problem, never the first
    const ChainReport one = verify::verify_chain(b.contributors, damaged, 1);
    ASSERT_TRUE(one.issue);
    EXPECT_EQ(one.issue->kind, ChainIssue::Kind::BadSignature);
    EXPECT_EQ(one.issue->index, at);
    EXPECT_EQ(verify::verify_chain(b.contributors, damaged, 0), one);
    // Handed over in chunks the workers run ahead across, the slots wrapping within a chunk.
    verify::ChainCheck chain(b.contributors);
    for (std::size_t from = 0; from < kEntries; from += 4000) {
      chain.add(std::vector<LedgerEntry>(damaged.begin() + from,
                                         damaged.begin() + std::min(kEntries, from + 4000)));
    }
    EXPECT_EQ(chain.report(), one);
  }
}

// A check given up on before its report, as when the ledger it reads fails after a first chunk, ends
// its checks on the other cores before the entries handed to it are freed: nothing reads them after.
TEST(VerifyChain, CheckDroppedBeforeItsReportEndsItsWorkersBeforeFreeingItsEntries) {
  ChainBuilder b;
  b.contributor("alice");
  constexpr std::size_t kEntries = 3000;
  for (std::size_t i = 0; i < kEntries; ++i) b.add("alice");
  for (int round = 0; round < 8; ++round) {
    verify::ChainCheck chain(b.contributors, 4);
    chain.add(std::vector<LedgerEntry>(b.entries.begin(), b.entries.end()));
  }
  // A check dropped after a report it finished, and one made again, still give the full report.
  verify::ChainCheck chain(b.contributors, 4);
  chain.add(std::vector<LedgerEntry>(b.entries.begin(), b.entries.end()));
  const ChainReport report = chain.report();
  EXPECT_FALSE(report.issue) << report.issue->fmt();
  EXPECT_EQ(report.entries_verified, kEntries);
}

}  // namespace
}  // namespace tamsel::core
