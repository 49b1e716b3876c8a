/*
 * Exercises the appending of signed entries to a project's ledger on disk, and what the manifest
 * beside it holds afterwards. Tests work in a fresh TestProject, append through p.append() or
 * entry_builder::append_entry, then read both files back through the store functions and compare
 * them with the returned entry. Three things carry state between appends: the files, the caller's
 * manifest in memory and a KnownLedgers cache; many tests make them disagree on purpose. The two
 * large tables first commit three takes, then damage or forge the history, and expect one more
 * append either to go on top or to be refused in known words.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "store_fixture.hpp"
#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/verify.hpp"

namespace tamsel::core {
namespace {

using tamsel::testing::read_file;
using tamsel::testing::write_file;
using testing::TestProject;

// Recomputes the hash from the entry's canonical signing text and ignores the stored entry_hash,
// so comparing the two shows that the append hashed the final field values.
std::string hash_of(const LedgerEntry& e) {
  return signing::sha256_hex(canonical_json::entry_signing_text(e));
}

TEST(AppendEntry, FirstEntryOfAMissingLedger) {
  TestProject p;
  // With the file gone, the append has to create the ledger itself. That is accepted here because
  // no entry was ever committed; the same removal after three takes is refused further down.
  std::filesystem::remove(p.paths.ledger_path);
  auto e = p.append("hello");
  ASSERT_TRUE(e.ok()) << e.error().chain();
  EXPECT_EQ(e->causal_position, 0u);
  EXPECT_TRUE(e->parent_entry_hashes.empty());
  EXPECT_FALSE(e->timestamp_trusted);
  EXPECT_EQ(e->contributor_id, p.contributor_id);
  EXPECT_TRUE(uuid::is_v4(e->entry_id)) << e->entry_id;
  EXPECT_TRUE(timestamp::parse_rfc3339(e->timestamp_local).has_value());
  EXPECT_EQ(e->entry_hash, hash_of(*e));
  // The signature is made over entry_hash, so checking it takes just that hash and the signer's
  // public key from the manifest.
  auto vk = signing::verifying_key(p.manifest.contributors[0].public_key);
  ASSERT_TRUE(vk.ok());
  EXPECT_TRUE(signing::verify_hash(*vk, e->entry_hash, e->signature));
  // The line on disk is exactly the returned entry.
  EXPECT_EQ(read_file(p.paths.ledger_path), e->serialize() + "\n");
  // current_sequence counts entries, so it is one more than the last causal_position: 1 after
  // entry #0. The append updates the caller's manifest in place as well as the file, and the two
  // must come out equal.
  EXPECT_EQ(p.manifest.current_sequence, 1u);
  EXPECT_EQ(p.manifest.current_head_hash, e->entry_hash);
  EXPECT_EQ(store::load_manifest(p.paths.manifest_path).value(), p.manifest);
}

// A draft is an entry: what the append owns is set whatever the draft held there, and every other
// field is recorded, and signed, as the caller gave it.
TEST(AppendEntry, SetsWhatItOwnsAndKeepsEveryOtherFieldOfTheDraft) {
  TestProject p;
  // An entry must come first, so that the new one has a real parent hash to take the place of the
  // two invented ones in the draft.
  ASSERT_TRUE(p.append("first").ok());
  EntryDraft draft;
  draft.entry_id = "chosen-by-the-caller";
  draft.contributor_id = "someone-else";
  draft.causal_position = 99;
  draft.parent_entry_hashes = {std::string(64, '0'), std::string(64, '1')};
  draft.timestamp_local = "1999-01-01T00:00:00+00:00";
  draft.entry_hash = "stale";
  draft.signature = "stale";
  // Unlike timestamp_local, this field stays the caller's: it is not put back before the
  // comparison with the draft below, so the append must have kept it.
  draft.timestamp_trusted =
      TrustedTimestamp{"rfc3161", "https://tsa.example/", "dG9r", "2026-03-01T10:00:00Z"};
  draft.event_type = EventType::BounceExport;
  draft.daw_context = DawContext{"Ardour", "linux"};
  draft.content_refs = {ContentReference{"ref", ContentType::AudioBounce, std::string(64, 'a'), std::nullopt,
                                         5, ContentStorage{"local_only", "mix.wav", false}}};
  draft.notes = "second";
  // The draft is moved into the append, so the values to compare with have to be copied
  // beforehand.
  const EntryDraft given = draft;
  auto e =
      entry_builder::append_entry(p.known, p.paths, p.manifest, p.contributor_id, *p.key, std::move(draft));
  ASSERT_TRUE(e.ok()) << e.error().chain();
  EXPECT_TRUE(uuid::is_v4(e->entry_id));
  EXPECT_EQ(e->contributor_id, p.contributor_id);
  EXPECT_EQ(e->causal_position, 1u);
  const auto ledger = store::read_ledger(p.paths.ledger_path).value();
  ASSERT_EQ(ledger.entries.size(), 2u);
  EXPECT_EQ(e->parent_entry_hashes, std::vector<std::string>{ledger.entries[0].entry_hash});
  EXPECT_NE(e->timestamp_local, given.timestamp_local);
  EXPECT_EQ(e->entry_hash, hash_of(*e));
  // Puts the draft's values back into the seven fields the append sets. Whatever still differs is
  // then a caller's field that the append altered. Should the append come to own another field, it
  // has to be restored here too, or the comparison fails.
  LedgerEntry content = *e;
  content.entry_id = given.entry_id;
  content.contributor_id = given.contributor_id;
  content.causal_position = given.causal_position;
  content.parent_entry_hashes = given.parent_entry_hashes;
  content.timestamp_local = given.timestamp_local;
  content.entry_hash = given.entry_hash;
  content.signature = given.signature;
  EXPECT_EQ(content, given);
  EXPECT_EQ(ledger.entries[1], *e);
  EXPECT_FALSE(verify::verify_chain(p.manifest.contributors, ledger.entries).issue);
}

// Spoils the caller's sequence and head before the appends and shows that position and parent come
// from the ledger: despite the 77 in memory, the four entries get the positions 0 to 3 and the
// caller's count ends at 4.
TEST(AppendEntry, ChainsOnTheLedgerNotOnTheCallersHead) {
  TestProject p;
  std::vector<LedgerEntry> made;
  for (int i = 0; i < 4; ++i) {
    p.manifest.current_sequence = 77;  // whatever the caller holds, the ledger decides
    p.manifest.current_head_hash = "stale";
    auto e = p.append();
    ASSERT_TRUE(e.ok()) << e.error().chain();
    made.push_back(*e);
  }
  // Starts at 1 because entry #0 has no predecessor to compare with.
  for (std::size_t i = 1; i < made.size(); ++i) {
    EXPECT_EQ(made[i].causal_position, i);
    EXPECT_EQ(made[i].parent_entry_hashes, std::vector<std::string>{made[i - 1].entry_hash});
    // The comparison is strict, so entries made in quick succession must still get increasing
    // times. The times are parsed first because text with different UTC offsets does not sort by
    // instant.
    EXPECT_LT(timestamp::parse_rfc3339(made[i - 1].timestamp_local)
                  ->compare(*timestamp::parse_rfc3339(made[i].timestamp_local)),
              0);
  }
  auto read = store::read_ledger(p.paths.ledger_path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->entries, made);
  EXPECT_EQ(p.manifest.current_sequence, 4u);
}

TEST(AppendEntry, TimeNeverEarlierThanThePreviousEntry) {
  TestProject p;
  ASSERT_TRUE(p.append().ok());
  // A previous entry dated in the future (a clock set back since).
  LedgerEntry future = store::read_ledger(p.paths.ledger_path)->entries[0];
  future.timestamp_local = "2090-01-01T00:00:00+02:00";
  // The date is part of the entry's content, so the entry is sealed again after the change;
  // content altered under its old hash would get the ledger refused instead of extended.
  p.reseal(future);
  p.rewrite({future});
  auto e = p.append();
  ASSERT_TRUE(e.ok()) << e.error().chain();
  // The clock reads earlier than the previous entry, so the new time is that entry's time plus one
  // millisecond, in that entry's own offset: 00:00:00+02:00 becomes 00:00:00.001+02:00.
  EXPECT_EQ(e->timestamp_local, "2090-01-01T00:00:00.001+02:00");
}

// An Instant holds seconds since the epoch, nanoseconds and an offset in minutes. 1935814089 is
// 06:08:09 UTC on 2031-05-06; with 500'000'000 ns and 60 minutes it is written as
// 07:08:09.500+01:00.
TEST(AppendEntry, DatedByTheGivenClockButNeverBeforeThePreviousEntry) {
  TestProject p;
  // 2031-05-06T07:08:09.5 at UTC+01:00.
  ManualClock clock(timestamp::Instant{1935814089, 500'000'000, 60});
  auto first = p.append(std::nullopt, clock);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(first->timestamp_local, "2031-05-06T07:08:09.500+01:00");
  clock.advance(-std::chrono::hours(1));  // the computer's clock was set back
  // The clock now reads 05:08:09.5 UTC, an hour before the first entry, so its reading is passed
  // over and the entry is dated one millisecond after the first: .501.
  auto second = p.append(std::nullopt, clock);
  ASSERT_TRUE(second.ok()) << second.error().chain();
  EXPECT_EQ(second->timestamp_local, "2031-05-06T07:08:09.501+01:00");
  // 3600 seconds after the start is 07:08:09 UTC, later than the second entry, so the clock counts
  // again, and with it its new offset: minus 300 minutes gives 02:08:09-05:00. With zero
  // nanoseconds no fraction is written.
  clock.set(timestamp::Instant{1935814089 + 3600, 0, -300});
  auto third = p.append(std::nullopt, clock);
  ASSERT_TRUE(third.ok()) << third.error().chain();
  EXPECT_EQ(third->timestamp_local, "2031-05-06T02:08:09-05:00");
}

TEST(AppendEntry, AddsTheMissingLineFeedBeforeItsLine) {
  TestProject p;
  auto first = p.append();
  ASSERT_TRUE(first.ok());
  write_file(p.paths.ledger_path, first->serialize());  // complete entry, no final line feed
  auto second = p.append();
  ASSERT_TRUE(second.ok()) << second.error().chain();
  // The line feed goes in front of the new line, and the bytes of the first entry stay as they
  // were. Without it both entries would run together on one line and no longer read as two.
  EXPECT_EQ(read_file(p.paths.ledger_path), first->serialize() + "\n" + second->serialize() + "\n");
  EXPECT_EQ(second->causal_position, 1u);
}

TEST(AppendEntry, RefusesTornTailAndBadLinesWithoutWriting) {
  TestProject p;
  ASSERT_TRUE(p.append().ok());
  const std::string good = read_file(p.paths.ledger_path);
  const std::string manifest_before = read_file(p.paths.manifest_path);

  // The tail has no line feed and does not parse, so it is an incomplete line and not an entry
  // lacking its line feed, as in the test above. The append leaves it in place, since repairing it
  // belongs before the append.
  write_file(p.paths.ledger_path, good + "{\"entry_id\":\"cut");
  auto torn = p.append();
  ASSERT_FALSE(torn.ok());
  EXPECT_EQ(
      torn.error().chain(),
      "ledger has an unrepaired trailing incomplete line; this should have been handled before appending");
  EXPECT_EQ(read_file(p.paths.ledger_path), good + "{\"entry_id\":\"cut");

  // Here the bad line ends in a line feed and so counts as complete. It is reported as a read
  // failure, with the line number among the causes, not as a torn tail.
  write_file(p.paths.ledger_path, "garbage\n" + good);
  auto bad = p.append();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "failed to read " + p.paths.ledger_path.string());
  // rfind with position 0 returns 0 only when the text starts with the given words. The JSON
  // parser's own message after the line number is left open.
  EXPECT_EQ(bad.error().causes.at(0).rfind(
                "failed to parse JSON at " + p.paths.ledger_path.string() + " line 1: ", 0),
            0u);
  EXPECT_EQ(read_file(p.paths.ledger_path), "garbage\n" + good);
  EXPECT_EQ(read_file(p.paths.manifest_path), manifest_before);
  // The lock was released on the way out.
  EXPECT_TRUE(fsutil::acquire_lock_file(p.paths.ledger_path).ok());
}

TEST(AppendEntry, UnknownContributorIsAppendedAllTheSame) {
  TestProject p;
  // An id the manifest does not list does not stop the append and is recorded as given, so
  // choosing a listed signer is up to the caller.
  p.contributor_id = "not-in-the-manifest";
  auto e = p.append();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->contributor_id, "not-in-the-manifest");
}

TEST(AppendEntry, ManifestWriteFailureLeavesTheEntryInTheLedger) {
  TestProject p;
  std::filesystem::remove(p.paths.manifest_path);
  std::filesystem::create_directory(p.paths.manifest_path);  // cannot be replaced by a file
  // The ledger is written before the manifest, so this error does not mean that nothing was
  // appended. A caller that simply repeats the call risks a second entry for the same event.
  auto e = p.append();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "failed to update " + p.paths.manifest_path.string());
  EXPECT_EQ(store::read_ledger(p.paths.ledger_path)->entries.size(), 1u);
  EXPECT_EQ(p.manifest.current_sequence, 1u);  // the caller's record holds the new head
}

TEST(AppendEntry, MergesTheManifestOnDiskWithTheCallersContributors) {
  TestProject p;
  WorkManifest stale = p.manifest;  // a watcher's copy, hours old
  // Meanwhile another process renamed the project and recorded a key backup.
  ASSERT_TRUE(store::update_manifest(p.paths, [](WorkManifest& m) -> Status {
                // This changes the file alone. p.manifest and the stale copy keep the old title
                // and no backup date, which is the disagreement the append has to settle.
                m.title = "Renamed";
                m.contributors[0].key_backed_up_at = "2026-01-01T10:00:00+01:00";
                return {};
              }).ok());
  // The caller adds a new contributor before appending (a key rotation).
  Contributor added{"new-contributor",           "Ada (laptop)", p.manifest.contributors[0].public_key,
                    "2026-01-02T10:00:00+01:00", std::nullopt,   std::nullopt};
  stale.contributors.push_back(added);
  EntryDraft draft;
  draft.event_type = EventType::KeyRotation;
  // The payload names the id of the contributor added above; being named by a verified rotation
  // entry is what introduces a new signer to the chain.
  draft.key_rotation = KeyRotation{"new-contributor"};
  auto e = entry_builder::append_entry(p.known, p.paths, stale, p.contributor_id, *p.key, std::move(draft));
  ASSERT_TRUE(e.ok()) << e.error().chain();
  auto on_disk = store::load_manifest(p.paths.manifest_path).value();
  // For what both sides hold, the disk wins: the old title does not come back and the backup date
  // is not lost. The record whose id the disk lacks is taken from the caller, and the head is that
  // of the new entry.
  EXPECT_EQ(on_disk.title, "Renamed");
  ASSERT_EQ(on_disk.contributors.size(), 2u);
  EXPECT_EQ(on_disk.contributors[0].key_backed_up_at, "2026-01-01T10:00:00+01:00");
  EXPECT_EQ(on_disk.contributors[1], added);
  EXPECT_EQ(on_disk.current_head_hash, e->entry_hash);
  EXPECT_EQ(on_disk, stale);  // handed back to the caller
}

// Two appenders with caches of their own, as two programs are: each knows only the ledger as its own
// appends left it, so that an append after the other's checks the whole ledger again.
TEST(AppendEntry, EachCacheKnowsOnlyWhatItsOwnAppendsLeft) {
  TestProject p;
  KnownLedgers other;
  // Both caches work on the same files and the same manifest in memory, so the cache passed in is
  // the one thing that differs between the two appenders.
  const auto append_through = [&](KnownLedgers& known) {
    return entry_builder::append_entry(known, p.paths, p.manifest, p.contributor_id, *p.key, EntryDraft{});
  };
  EXPECT_FALSE(p.known.knows(p.paths.ledger_path));

  ASSERT_TRUE(append_through(p.known).ok());
  EXPECT_TRUE(p.known.knows(p.paths.ledger_path));
  EXPECT_FALSE(other.knows(p.paths.ledger_path));

  ASSERT_TRUE(append_through(other).ok());
  EXPECT_TRUE(other.knows(p.paths.ledger_path));
  // The other appender's write changed the file, so what this cache recorded after its own append
  // no longer matches it.
  EXPECT_FALSE(p.known.knows(p.paths.ledger_path));

  // Each goes on top of what the other appended, and the history stays whole.
  ASSERT_TRUE(append_through(p.known).ok());
  // Both appends start from a cache that does not know the file: the first because the other cache
  // wrote last, the second because this one just did. Falling back to the ledger itself gives the
  // right position and parent.
  ASSERT_TRUE(append_through(other).ok());
  const auto read = store::read_ledger(p.paths.ledger_path).value();
  ASSERT_EQ(read.entries.size(), 4u);
  EXPECT_FALSE(verify::verify_chain(p.manifest.contributors, read.entries).issue);

  // A ledger changed by anyone else is known to neither.
  write_file(p.paths.ledger_path, read_file(p.paths.ledger_path));
  // The very same bytes were written back, yet the ledger is no longer known: the cache goes by
  // the file's stamps from stat, not by its content.
  EXPECT_FALSE(other.knows(p.paths.ledger_path));
}

// An append through a cache that knows the ledger trusts its last line without reading it as an
// entry only when that line is, byte for byte, the one the cache recorded; any other knowledge sends
// it back to reading the entry. The knowledge here is recorded against the file's real stamps, with
// a last time far ahead, so that a new entry built on it would show that time.
TEST(AppendEntry, TrustsTheLastLineUnreadOnlyWhenItIsTheLineAsWritten) {
  const std::string ahead = "2099-01-01T00:00:00.000+00:00";
  // A case edits what the cache has recorded; trusted says whether the false last time in that
  // record may reach the new entry.
  struct Case {
    const char* what;
    std::function<void(KnownLedger&)> change;
    bool trusted;
  };
  // The digest and last_line_size have to agree with the file together. A size that is one off
  // frames other bytes than the digest covers, and a size of k.size + 10 would put the start of
  // the line ten bytes before the file begins, so it must be ruled out before anything is read.
  const Case cases[] = {
      {"the line as written", [](KnownLedger&) {}, true},
      {"another line's digest", [](KnownLedger& k) { k.last_line_sha256 = signing::sha256_hex("other"); },
       false},
      {"no digest", [](KnownLedger& k) { k.last_line_sha256.clear(); }, false},
      {"a line one byte shorter", [](KnownLedger& k) { --k.last_line_size; }, false},
      {"a line one byte longer", [](KnownLedger& k) { ++k.last_line_size; }, false},
      {"a line longer than the file", [](KnownLedger& k) { k.last_line_size = k.size + 10; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestProject p;
    ASSERT_TRUE(p.append("first").ok());
    auto last = p.append("second");
    ASSERT_TRUE(last.ok()) << last.error().chain();
    struct stat st {};
    ASSERT_EQ(::stat(p.paths.ledger_path.c_str(), &st), 0);
    // The record is handed out for the stamps it was made with. It is changed and then stored
    // again under the same stamps, so the cache still takes the ledger for known and just the
    // edited field can give the record away.
    std::optional<KnownLedger> known = p.known.unchanged(st);
    ASSERT_TRUE(known.has_value());
    known->last_time = ahead;
    c.change(*known);
    p.known.remember(st, *known);

    auto next = p.append("third");
    ASSERT_TRUE(next.ok()) << next.error().chain();
    // Position and parent come out right in all the cases; rejected knowledge costs a second look
    // at the ledger and not the append.
    EXPECT_EQ(next->causal_position, 2u);
    EXPECT_EQ(next->parent_entry_hashes, std::vector<std::string>{last->entry_hash});
    // A text comparison is enough here. Trusted knowledge gives 2099-01-01T00:00:00.001+00:00, one
    // millisecond after the recorded time and greater as text; otherwise the entry bears today's
    // date, whose year sorts before 2099.
    EXPECT_EQ(next->timestamp_local > ahead, c.trusted) << next->timestamp_local;
    const auto read = store::read_ledger(p.paths.ledger_path).value();
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[2], *next);
  }
}

TEST(AppendEntry, RefusesASignerChosenFromContributorsThatHaveChanged) {
  TestProject p;
  ASSERT_TRUE(p.append().ok());
  // The ids as they stood when the signer was chosen. The append compares them with the
  // contributors it finds later.
  const std::vector<std::string> chosen_from = entry_builder::contributor_ids(p.manifest);
  const auto append_guarded = [&] {
    // The append writes its outcome into the manifest it is given, so it gets a copy, and
    // p.manifest stays as it was for the second call.
    WorkManifest held = p.manifest;
    return entry_builder::append_entry(p.known, p.paths, held, p.contributor_id, *p.key, EntryDraft{},
                                       &chosen_from);
  };
  // Unchanged contributors (another field changed meanwhile): the entry is appended.
  ASSERT_TRUE(store::update_manifest(p.paths, [](WorkManifest& m) -> Status {
                m.title = "Renamed";
                return {};
              }).ok());
  // The guard looks at the contributors' ids, so the new title does not trigger it.
  ASSERT_TRUE(append_guarded().ok());

  // A contributor added meanwhile (a rotation or a recovery landed): refused, nothing written.
  ASSERT_TRUE(store::update_manifest(p.paths, [&](WorkManifest& m) -> Status {
                Contributor added = m.contributors[0];
                added.contributor_id = "added-meanwhile";
                m.contributors.push_back(added);
                return {};
              }).ok());
  // Both files are read after the contributor was added and before the append, so any difference
  // found later would come from the refused call.
  const std::string ledger = read_file(p.paths.ledger_path);
  const std::string manifest = read_file(p.paths.manifest_path);
  auto refused = append_guarded();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, entry_builder::kContributorsChanged);
  EXPECT_TRUE(refused.error().is(ErrorCode::ContributorsChanged));
  // The code survives the wrapping of the error in more context, so callers can branch on it at an
  // outer level without matching the message.
  EXPECT_TRUE(refused.error().context("failed to sign").is(ErrorCode::ContributorsChanged));
  EXPECT_EQ(read_file(p.paths.ledger_path), ledger);
  EXPECT_EQ(read_file(p.paths.manifest_path), manifest);
}

TEST(AppendEntry, HeldLedgerLockFailsWithTheLedgerLockMessage) {
  TestProject p;
  auto held = fsutil::acquire_lock_file(p.paths.ledger_path);
  ASSERT_TRUE(held.ok());
  // Another handle, on another thread, is excluded like another process.
  Result<LedgerEntry> result = Error("not run");
  // The thread writes to result by reference, so it has to be joined before result is read. If the
  // append never stored anything, the initial "not run" error would fail the message check.
  std::thread t([&] { result = p.append(); });
  t.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "failed to acquire the ledger lock for " + p.paths.ledger_path.string() +
                                        " (another tamsel process may be checkpointing this project)");
  // The wait for the lock has a limit, and this test blocks until it runs out. Only the start of
  // the cause is compared.
  EXPECT_EQ(result.error().causes.at(0).rfind("timed out after 10", 0), 0u);
  EXPECT_EQ(read_file(p.paths.ledger_path), "");
}

// ---------------------------------------------------------------------------------------------
// No entry goes on top of a history that lost or changed entries.

// The three committed lines of a project, each with its line feed, and their entries.
struct Committed {
  // The exact bytes as appended, so that the damage cases can drop, cut and splice lines without
  // serializing the entries again.
  std::vector<std::string> lines;
  std::vector<LedgerEntry> entries;
  std::string text() const {
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
  }
};

// Replaces the first occurrence alone. A text that is not found is recorded as a failure, since
// the case would otherwise run on an undamaged ledger.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Appends through p.known, so on return that cache knows the ledger, and the damage done
// afterwards has to be noticed in spite of it. The takes get different fingerprints (the hashes of
// "take 0", "take 1" and "take 2"), so that replacing one hits a single entry.
Committed three_takes(TestProject& p) {
  Committed c;
  for (int i = 0; i < 3; ++i) {
    EntryDraft draft;
    draft.event_type = EventType::SessionSave;
    draft.content_refs.push_back(ContentReference{
        "ref-" + std::to_string(i), ContentType::DawSession, signing::sha256_hex("take " + std::to_string(i)),
        std::nullopt, 1000u + i, ContentStorage{"local_only", "Song.rpp", false}});
    auto e =
        entry_builder::append_entry(p.known, p.paths, p.manifest, p.contributor_id, *p.key, std::move(draft));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(e.ok()) << e.error().chain();
    c.lines.push_back(e->serialize() + "\n");
    c.entries.push_back(*e);
  }
  return c;
}

// Rewrites count and head on disk alone; p.manifest in memory keeps what the last append left
// there. The ASSERT ends just this helper, not the test that called it.
void write_manifest_head(TestProject& p, std::uint64_t sequence, std::optional<std::string> head) {
  WorkManifest m = store::load_manifest(p.paths.manifest_path).value();
  m.current_sequence = sequence;
  m.current_head_hash = std::move(head);
  ASSERT_TRUE(store::write_manifest(p.paths.manifest_path, m).ok());
}

// Tells a manifest that is behind from a ledger that lost entries. The ledger is flushed first, so
// a process killed in between leaves a manifest counting 2, or 0, beside 3 sound entries, and the
// append catches up. A manifest that counts more than the ledger holds means lost entries, and the
// append is refused.
TEST(AppendEntry, GoesOnTopOfASoundHistoryOnlyAndBringsABehindManifestForward) {
  struct Case {
    const char* what;
    std::function<void(TestProject&, const Committed&)> damage;
    std::optional<std::uint64_t> appended_at;                                // else refused
    std::function<std::string(const TestProject&, const Committed&)> words;  // of the refusal
  };
  // Returns a function because the ledger's path is known only once a case has its project. The
  // pointer is captured as it is, so detail must be a text that lives as long as the table, as
  // string literals do.
  const auto ledger_words = [](const char* detail) {
    return [detail](const TestProject& p, const Committed&) {
      return "the signed history in " + p.paths.ledger_path.string() +
             " is damaged; nothing is signed on top of it: " + detail;
    };
  };
  // The manifest as three takes leave it: the count is 3 and the head is the hash of the entry at
  // position 2.
  const auto counted = [](const Committed& c) {
    return "manifest.json counts 3 entries (head " + c.entries[2].entry_hash + ")";
  };
  const Case cases[] = {
      {"the manifest one entry behind (killed between the ledger's flush and the manifest's write)",
       [](TestProject& p, const Committed& c) { write_manifest_head(p, 2, c.entries[1].entry_hash); },
       3,
       {}},
      {"the manifest never written (killed during the first take)",
       [](TestProject& p, const Committed&) { write_manifest_head(p, 0, std::nullopt); },
       3,
       {}},
      {"a complete last line without its line feed",
       [](TestProject& p, const Committed& c) {
         // Cuts off just the line feed. The last line still parses, so it counts as the third
         // entry and the append supplies what is missing.
         const std::string t = c.text();
         write_file(p.paths.ledger_path, t.substr(0, t.size() - 1));
       },
       3,
       {}},
      {"the last line removed",
       [](TestProject& p, const Committed& c) { write_file(p.paths.ledger_path, c.lines[0] + c.lines[1]); },
       std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         // The missing entries run from the ledger's count to the manifest's count minus one. With
         // 2 held and 3 counted that is #2 alone, hence the singular wording.
         return ledger_words("entry #2 is missing: ")(p, c) + counted(c) +
                ", but ledger.jsonl holds 2 complete ones";
       }},
      {"the ledger deleted",
       [](TestProject& p, const Committed&) { std::filesystem::remove(p.paths.ledger_path); }, std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         return ledger_words("entries #0 to #2 are missing: ")(p, c) + counted(c) +
                ", but ledger.jsonl does not exist";
       }},
      {"the ledger emptied", [](TestProject& p, const Committed&) { write_file(p.paths.ledger_path, ""); },
       std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         return ledger_words("entries #0 to #2 are missing: ")(p, c) + counted(c) +
                ", but ledger.jsonl holds 0 complete ones";
       }},
      {"the last line damaged and its line feed removed",
       [](TestProject& p, const Committed& c) {
         // The manifest counts this third line, so the cut is reported as a lost entry and not as
         // a torn tail. The length of 100 returns as column 100 in the expected words, and the cut
         // must fall inside a JSON string for the parser to say so; a new field order could move
         // it.
         write_file(p.paths.ledger_path, c.lines[0] + c.lines[1] + c.lines[2].substr(0, 100));
       },
       std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         return ledger_words("entry #2 is missing: ")(p, c) + counted(c) +
                ", but ledger.jsonl holds 2 complete ones, and its last line (line 3) does not read: EOF "
                "while parsing a string at line 1 column 100";
       }},
      {"an incomplete line the manifest does not count",
       [](TestProject& p, const Committed& c) {
         // These 50 bytes come after the three counted entries, so nothing committed is lost and
         // the refusal speaks of the unrepaired line instead.
         write_file(p.paths.ledger_path, c.text() + c.lines[0].substr(0, 50));
       },
       std::nullopt,
       [](const TestProject&, const Committed&) {
         return std::string(
             "ledger has an unrepaired trailing incomplete line; this should have been handled before "
             "appending");
       }},
      {"a middle line removed",
       [](TestProject& p, const Committed& c) { write_file(p.paths.ledger_path, c.lines[0] + c.lines[2]); },
       std::nullopt, ledger_words("entry #1: causal_position gap (expected 1, found 2)")},
      {"a fingerprint changed, right after the appends",
       [](TestProject& p, const Committed& c) {
         // The cache knew the ledger a moment ago, and the changed fingerprint lies in the middle,
         // away from the last line. Knowledge of the earlier file must not hide it.
         write_file(p.paths.ledger_path, replace_once(c.text(), c.entries[1].content_refs[0].sha256_hash,
                                                      signing::sha256_hex(std::string("forged"))));
       },
       std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         // Stops before the recomputed hash, which the test does not work out; this is enough
         // because refusals are compared by their beginning.
         return ledger_words("entry #1 (")(p, c) + c.entries[1].entry_id + "): entry_hash mismatch (stored " +
                c.entries[1].entry_hash + ", recomputed ";
       }},
      {"the last entry's hash changed",
       [](TestProject& p, const Committed& c) {
         // The field's name is part of the search, so that the entry's own hash is replaced and
         // not a mention of it elsewhere.
         write_file(p.paths.ledger_path, replace_once(c.text(), "\"entry_hash\":\"" + c.entries[2].entry_hash,
                                                      "\"entry_hash\":\"" + std::string(64, 'f')));
       },
       std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         // The content was not touched, so recomputing gives the original hash, which can be
         // stated here in full.
         return ledger_words("entry #2 (")(p, c) + c.entries[2].entry_id + "): entry_hash mismatch (stored " +
                std::string(64, 'f') + ", recomputed " + c.entries[2].entry_hash + ")";
       }},
      {"an entry changed and signed again, its successor left as it was",
       [](TestProject& p, const Committed& c) {
         LedgerEntry changed = c.entries[1];
         changed.notes = "rewritten";
         // Sealed again, the changed entry is sound by itself. The fault shows one further on:
         // entry #2 still names the old hash of entry #1 as its parent.
         p.reseal(changed);
         write_file(p.paths.ledger_path, c.lines[0] + changed.serialize() + "\n" + c.lines[2]);
       },
       std::nullopt, ledger_words("entry #2 (")},
      {"the manifest counting entries the ledger never held",
       [](TestProject& p, const Committed&) { write_manifest_head(p, 5, std::string(64, 'a')); },
       std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         // With 5 counted and 3 held, #3 to #4 are missing. The made-up head is repeated in the
         // words but cannot be compared with any entry.
         return ledger_words("entries #3 to #4 are missing: manifest.json counts 5 entries (head ")(p, c) +
                std::string(64, 'a') + "), but ledger.jsonl holds 3 complete ones";
       }},
      {"the manifest naming another head",
       [](TestProject& p, const Committed&) { write_manifest_head(p, 3, std::string(64, 'b')); },
       std::nullopt,
       [&](const TestProject& p, const Committed& c) {
         // The counts agree at 3, so it is the comparison of the head with the hash at position 2
         // that finds the difference.
         return ledger_words("entry #2 is not the manifest's head: manifest.json counts 3 entries (head ")(
                    p, c) +
                std::string(64, 'b') + "), but the entry at that position in ledger.jsonl has the hash " +
                c.entries[2].entry_hash;
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestProject p;
    const Committed committed = three_takes(p);
    c.damage(p, committed);
    // One case deletes the ledger. A refused append must not create it again, so its existence is
    // recorded as well as its content.
    const bool had_ledger = std::filesystem::exists(p.paths.ledger_path);
    const std::string ledger_before = had_ledger ? read_file(p.paths.ledger_path) : "";
    const std::string manifest_before = read_file(p.paths.manifest_path);

    auto e = p.append("next take");
    if (c.appended_at) {
      ASSERT_TRUE(e.ok()) << e.error().chain();
      EXPECT_EQ(e->causal_position, *c.appended_at);
      // The parent is the third take even where the manifest named the second one or none at all.
      EXPECT_EQ(e->parent_entry_hashes, std::vector<std::string>{committed.entries[2].entry_hash});
      const auto read = store::read_ledger(p.paths.ledger_path).value();
      ASSERT_EQ(read.entries.size(), 4u);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(read.entries[i], committed.entries[i]);
      const auto manifest = store::load_manifest(p.paths.manifest_path).value();
      // The manifest goes straight from the 2 or 0 some cases left there to 4: the entries it had
      // missed are counted along with the new one.
      EXPECT_EQ(manifest.current_sequence, 4u);
      EXPECT_EQ(manifest.current_head_hash, e->entry_hash);
      EXPECT_FALSE(verify::verify_chain(manifest.contributors, read.entries).issue);
    } else {
      ASSERT_FALSE(e.ok());
      // Compares the beginning of the message, because some of the expected words stop short of
      // its end.
      EXPECT_EQ(e.error().chain().rfind(c.words(p, committed), 0), 0u) << e.error().chain();
      EXPECT_EQ(std::filesystem::exists(p.paths.ledger_path), had_ledger);
      if (had_ledger) {
        EXPECT_EQ(read_file(p.paths.ledger_path), ledger_before);
      }
      EXPECT_EQ(read_file(p.paths.manifest_path), manifest_before);
    }
  }
}

TEST(AppendEntry, AcceptsADocumentedIdentityRecoveryBreak) {
  TestProject p;
  ASSERT_TRUE(p.append().ok());
  // A new key, never introduced in the chain, signs a recovery entry: a break the chain check
  // accepts and notes.
  auto generated = signing::generate_key();
  auto recovered = signing::key_from_secret(generated.secret_key.view()).value();
  // A copy with the new contributor, who is not yet in the manifest on disk; the first append
  // below brings the record there by merging.
  WorkManifest with_new = p.manifest;
  with_new.contributors.push_back(Contributor{"recovered-id", "Ada (new key)", generated.public_key,
                                              "2026-02-01T10:00:00+01:00", std::nullopt, std::nullopt});
  EntryDraft recovery;
  recovery.event_type = EventType::IdentityRecovery;
  recovery.identity_recovery = IdentityRecovery{{p.contributor_id}};
  ASSERT_TRUE(
      entry_builder::append_entry(p.known, p.paths, with_new, "recovered-id", recovered, std::move(recovery))
          .ok());
  // An ordinary entry by the new key. It is accepted because the recovery entry before it, signed
  // by the same contributor, is already in the chain.
  auto after =
      entry_builder::append_entry(p.known, p.paths, with_new, "recovered-id", recovered, EntryDraft{});
  ASSERT_TRUE(after.ok()) << after.error().chain();
  EXPECT_EQ(after->causal_position, 2u);
  const auto report =
      verify::verify_chain(with_new.contributors, store::read_ledger(p.paths.ledger_path)->entries);
  EXPECT_FALSE(report.issue);
  // Entry #0 is by the old key and the recovery is entry #1, so the break is noted at position 1
  // and is not an issue.
  EXPECT_EQ(report.recovery_breaks, std::vector<std::uint64_t>{1});
}

// ---------------------------------------------------------------------------------------------
// No entry goes on top of a history the chain check faults.

// A second key, not the project's, with which forgeries are signed.
struct SecondKey {
  std::string id = uuid::new_v4();
  std::string public_key;
  // Optional because the key can be set only in the constructor's body, once a pair has been
  // generated.
  std::optional<signing::SigningKey> key;
  SecondKey() {
    auto generated = signing::generate_key();
    public_key = generated.public_key;
    key.emplace(signing::key_from_secret(generated.secret_key.view()).value());
  }
  // The record that fits the key. It reaches a manifest only where a case puts it there, and
  // several cases turn on its absence.
  [[nodiscard]] Contributor contributor() const {
    return Contributor{id, "Mallory", public_key, "2026-02-01T10:00:00+01:00", std::nullopt, std::nullopt};
  }
};

// The entry that would follow `previous` in a chain, signed by `key` as `signer`.
LedgerEntry next_entry(const LedgerEntry& previous, const std::string& signer, const signing::SigningKey& key,
                       EventType type = EventType::SessionSave) {
  LedgerEntry e;
  e.entry_id = uuid::new_v4();
  e.contributor_id = signer;
  // Position and parent hash both follow from the previous entry, so the links of the chain hold
  // and a case can fault the signer alone.
  e.causal_position = previous.causal_position + 1;
  e.parent_entry_hashes = {previous.entry_hash};
  e.timestamp_local = "2026-03-01T10:00:00+01:00";
  // Sets the type without its payload. Cases that need a payload add it afterwards; one leaves it
  // out on purpose.
  e.event_type = type;
  e.notes = "forged";
  // The hash comes after all the fields and the signature after the hash. Whoever changes a field
  // of the returned entry has to renew both in the same order.
  e.entry_hash = signing::entry_hash(e).value();
  e.signature = signing::sign_hash(key, e.entry_hash);
  return e;
}

// Writes `entries` as the whole ledger and moves manifest.json's head to the last of them, as a
// forger who covers their tracks would; `change` edits the manifest first.
void forge(TestProject& p, const std::vector<LedgerEntry>& entries,
           const std::function<void(WorkManifest&)>& change = {}) {
  std::string text;
  for (const auto& e : entries) text += e.serialize() + "\n";
  write_file(p.paths.ledger_path, text);
  WorkManifest m = store::load_manifest(p.paths.manifest_path).value();
  // The default is an empty function, which may not be called; hence the test.
  if (change) change(m);
  // Count and head are made to fit the new ledger, so the comparison with the manifest passes and
  // the chain check has to find the fault. entries must not be empty, since back() is read.
  m.current_sequence = entries.size();
  m.current_head_hash = entries.back().entry_hash;
  ASSERT_TRUE(store::write_manifest(p.paths.manifest_path, m).ok());
}

TEST(AppendEntry, NeverExtendsAHistoryTheChainCheckFaults) {
  struct Case {
    const char* what;
    // Forges the history of a project whose three takes this process appended.
    std::function<void(TestProject&, const Committed&, const SecondKey&)> forge;
    // The words after "...is damaged; nothing is signed on top of it: "; empty when the history is
    // sound and the append goes on top of it.
    std::function<std::string(const TestProject&, const Committed&, const SecondKey&)> words;
  };
  // Reads the entry's id from the ledger when the words are asked for, after the forging, because
  // added entries get a random id. The position must exist in the forged ledger.
  const auto signature_error = [](std::size_t at) {
    return [at](const TestProject& p, const Committed&, const SecondKey&) {
      return "entry #" + std::to_string(at) + " (" +
             store::read_ledger(p.paths.ledger_path)->entries[at].entry_id +
             "): signature does not verify: signature error";
    };
  };
  const auto never_introduced = [](std::size_t at) {
    return [at](const TestProject& p, const Committed&, const SecondKey& m) {
      return "entry #" + std::to_string(at) + " (" +
             store::read_ledger(p.paths.ledger_path)->entries[at].entry_id + "): contributor_id " + m.id +
             " was never legitimately introduced in this chain (not the bootstrap contributor, and not "
             "named by a prior verified key-rotation entry)";
    };
  };
  // The function returned refers to the key passed in, so it must be used while that object lives;
  // forge calls it before returning.
  const auto add_mallory = [](const SecondKey& m) {
    return [&m](WorkManifest& w) { w.contributors.push_back(m.contributor()); };
  };
  const Case cases[] = {
      {"entry #1 edited, its hash recomputed and the later entries relinked",
       [](TestProject& p, const Committed& c, const SecondKey&) {
         // Hashes and links are all renewed but no signature is. Entry #1 and entry #2 both carry
         // a stale one, and the check reports the earlier.
         std::vector<LedgerEntry> e = c.entries;
         e[1].notes = "edited";
         e[1].entry_hash = signing::entry_hash(e[1]).value();
         e[2].parent_entry_hashes = {e[1].entry_hash};
         e[2].entry_hash = signing::entry_hash(e[2]).value();
         forge(p, e);
       },
       signature_error(1)},
      {"entry #1 edited and signed again with a second key",
       [](TestProject& p, const Committed& c, const SecondKey& m) {
         std::vector<LedgerEntry> e = c.entries;
         e[1].notes = "edited";
         e[1].entry_hash = signing::entry_hash(e[1]).value();
         // The signature now fits the new hash, but the entry still bears the project's
         // contributor id, and the public key on record for that id does not verify it.
         e[1].signature = signing::sign_hash(*m.key, e[1].entry_hash);
         e[2].parent_entry_hashes = {e[1].entry_hash};
         e[2].entry_hash = signing::entry_hash(e[2]).value();
         e[2].signature = signing::sign_hash(*m.key, e[2].entry_hash);
         forge(p, e);
       },
       signature_error(1)},
      {"an entry by a contributor added to manifest.json but never introduced",
       [&](TestProject& p, const Committed& c, const SecondKey& m) {
         // The signature is good and the signer is listed. Listing is not enough for an ordinary
         // entry: its signer must be the first contributor or be named by an earlier rotation.
         std::vector<LedgerEntry> e = c.entries;
         e.push_back(next_entry(e.back(), m.id, *m.key));
         forge(p, e, add_mallory(m));
       },
       never_introduced(3)},
      {"an entry by a signer manifest.json does not list",
       [](TestProject& p, const Committed& c, const SecondKey& m) {
         // The same words as when the signer is listed: for an ordinary entry the introduction is
         // judged before the manifest is searched for a key.
         std::vector<LedgerEntry> e = c.entries;
         e.push_back(next_entry(e.back(), m.id, *m.key));
         forge(p, e);
       },
       never_introduced(3)},
      {"a recovery break signed by a key manifest.json does not list",
       [](TestProject& p, const Committed& c, const SecondKey& m) {
         std::vector<LedgerEntry> e = c.entries;
         // A recovery entry may come from a signer the chain never introduced, so here it is the
         // manifest that decides, and without a record there is no key to check against.
         LedgerEntry r = next_entry(e.back(), m.id, *m.key, EventType::IdentityRecovery);
         r.identity_recovery = IdentityRecovery{{p.contributor_id}};
         // next_entry sealed the entry before the payload was set, so hash and signature are made
         // anew.
         r.entry_hash = signing::entry_hash(r).value();
         r.signature = signing::sign_hash(*m.key, r.entry_hash);
         e.push_back(r);
         forge(p, e);
       },
       [](const TestProject& p, const Committed&, const SecondKey& m) {
         return "entry #3 (" + store::read_ledger(p.paths.ledger_path)->entries[3].entry_id +
                "): contributor_id " + m.id + " not found in manifest";
       }},
      {"a recovery break without its payload",
       [&](TestProject& p, const Committed& c, const SecondKey& m) {
         std::vector<LedgerEntry> e = c.entries;
         // The hash, the link and the signature are in order; the missing payload alone makes the
         // entry malformed.
         e.push_back(next_entry(e.back(), m.id, *m.key, EventType::IdentityRecovery));
         forge(p, e, add_mallory(m));
       },
       [](const TestProject& p, const Committed&, const SecondKey&) {
         return "entry #3 (" + store::read_ledger(p.paths.ledger_path)->entries[3].entry_id +
                "): malformed identity recovery: event_type is identity_recovery but identity_recovery "
                "payload is missing";
       }},
      {"a recovery break whose signature is not its signer's",
       [&](TestProject& p, const Committed& c, const SecondKey& m) {
         std::vector<LedgerEntry> e = c.entries;
         // Signed with the project's key under the second contributor's id, so the record is found
         // but its public key does not fit.
         LedgerEntry r = next_entry(e.back(), m.id, *p.key, EventType::IdentityRecovery);
         r.identity_recovery = IdentityRecovery{{p.contributor_id}};
         r.entry_hash = signing::entry_hash(r).value();
         r.signature = signing::sign_hash(*p.key, r.entry_hash);
         e.push_back(r);
         forge(p, e, add_mallory(m));
       },
       signature_error(3)},
      {"the signer's public key in manifest.json replaced by a second key, the ledger untouched",
       [](TestProject& p, const Committed&, const SecondKey& m) {
         // The ledger file is not written, so its stamps still match the cache. The signatures
         // must nevertheless be checked again from entry #0, since an earlier check holds only for
         // the public keys it was made with.
         WorkManifest w = store::load_manifest(p.paths.manifest_path).value();
         w.contributors[0].public_key = m.public_key;
         ASSERT_TRUE(store::write_manifest(p.paths.manifest_path, w).ok());
       },
       signature_error(0)},
      {"a second record of the signer's id put first in manifest.json, the ledger untouched",
       [](TestProject& p, const Committed&, const SecondKey& m) {
         WorkManifest w = store::load_manifest(p.paths.manifest_path).value();
         Contributor twin = m.contributor();
         // Two records now share one id, and the signature is checked against the one that comes
         // first. The genuine record is still there, behind the twin.
         twin.contributor_id = p.contributor_id;
         w.contributors.insert(w.contributors.begin(), twin);
         ASSERT_TRUE(store::write_manifest(p.paths.manifest_path, w).ok());
       },
       signature_error(0)},
      {"an entry by a contributor never introduced, appended after this process's last append",
       [&](TestProject& p, const Committed& c, const SecondKey& m) {
         // Another writer adds its line at the end, as an append does, and moves the head.
         const LedgerEntry forged = next_entry(c.entries.back(), m.id, *m.key);
         // Opened for appending, so the three lines already checked keep their bytes. What the
         // cache learned about them says nothing of the fourth.
         const UniqueFd fd(::open(p.paths.ledger_path.c_str(), O_WRONLY | O_APPEND));
         const std::string line = forged.serialize() + "\n";
         ASSERT_EQ(::write(fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
         WorkManifest w = store::load_manifest(p.paths.manifest_path).value();
         w.contributors.push_back(m.contributor());
         w.current_sequence = 4;
         w.current_head_hash = forged.entry_hash;
         ASSERT_TRUE(store::write_manifest(p.paths.manifest_path, w).ok());
       },
       never_introduced(3)},
      // Sound histories that others extended go on being extended.
      {"a key rotation to the second key, then an entry it signed",
       [&](TestProject& p, const Committed& c, const SecondKey& m) {
         std::vector<LedgerEntry> e = c.entries;
         // Signed by the project's contributor, who is already part of the chain, and naming the
         // second id. That introduces the second key, so the entry it signs next is accepted.
         LedgerEntry rotation = next_entry(e.back(), p.contributor_id, *p.key, EventType::KeyRotation);
         rotation.key_rotation = KeyRotation{m.id};
         p.reseal(rotation);
         e.push_back(rotation);
         e.push_back(next_entry(e.back(), m.id, *m.key));
         forge(p, e, add_mallory(m));
       },
       {}},
      {"a recovery break by the second key, listed in manifest.json, then an entry it signed",
       [&](TestProject& p, const Committed& c, const SecondKey& m) {
         std::vector<LedgerEntry> e = c.entries;
         // Here the new key vouches for itself, unlike in a rotation, so its record has to be in
         // the manifest. Once the break is accepted, the entry after it passes as an ordinary one.
         LedgerEntry r = next_entry(e.back(), m.id, *m.key, EventType::IdentityRecovery);
         r.identity_recovery = IdentityRecovery{{p.contributor_id}};
         r.entry_hash = signing::entry_hash(r).value();
         r.signature = signing::sign_hash(*m.key, r.entry_hash);
         e.push_back(r);
         e.push_back(next_entry(e.back(), m.id, *m.key));
         forge(p, e, add_mallory(m));
       },
       {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestProject p;
    // Declared before the forging and kept to the end of the case, because the manifest edits and
    // the expected words refer to it.
    const SecondKey mallory;
    const Committed committed = three_takes(p);
    c.forge(p, committed, mallory);
    const std::string ledger_before = read_file(p.paths.ledger_path);
    const std::string manifest_before = read_file(p.paths.manifest_path);

    auto e = p.append("next take");
    // An empty function stands for a sound history. Calling it would throw, so these cases are
    // finished before the words are needed.
    if (!c.words) {
      ASSERT_TRUE(e.ok()) << e.error().chain();
      const auto read = store::read_ledger(p.paths.ledger_path).value();
      const auto manifest = store::load_manifest(p.paths.manifest_path).value();
      EXPECT_EQ(manifest.current_head_hash, e->entry_hash);
      const auto report = verify::verify_chain(manifest.contributors, read.entries);
      // The streamed text is evaluated only when the expectation fails, so issue is not
      // dereferenced while it is empty.
      EXPECT_FALSE(report.issue) << report.issue->fmt();
      continue;
    }
    ASSERT_FALSE(e.ok());
    const std::string expected =
        "the signed history in " + p.paths.ledger_path.string() +
        " is damaged; nothing is signed on top of it: " + c.words(p, committed, mallory);
    // Compares the whole message, unlike the table of damages above, so nothing may follow the
    // chain check's words.
    EXPECT_EQ(e.error().chain(), expected);
    // Callers can recognise this refusal without matching its text.
    EXPECT_TRUE(store::is_damaged_history(e.error()));
    // The chain check says the same of the history.
    const auto read = store::read_ledger(p.paths.ledger_path).value();
    const auto report =
        verify::verify_chain(store::load_manifest(p.paths.manifest_path)->contributors, read.entries);
    ASSERT_TRUE(report.issue);
    // Takes as many characters from the end of the expected message as the report is long, so the
    // append and a separate chain check must name the same entry and the same fault.
    EXPECT_EQ(expected.substr(expected.size() - report.issue->fmt().size()), report.issue->fmt());
    // Nothing was written, and a second try is refused the same way.
    EXPECT_EQ(read_file(p.paths.ledger_path), ledger_before);
    EXPECT_EQ(read_file(p.paths.manifest_path), manifest_before);
    // The first refusal must not leave the cache with a record that would let the next append
    // through.
    auto again = p.append("next take");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().chain(), expected);
    EXPECT_EQ(read_file(p.paths.ledger_path), ledger_before);
  }
}

}  // namespace
}  // namespace tamsel::core
