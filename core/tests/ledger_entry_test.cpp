/*
 * Pins the one-line JSON form of a ledger entry: the exact bytes serialize writes, the variations
 * deserialize accepts, and the words and column of its refusals. Single-field cases start from one
 * minimal line in which with_value swaps a value; fault turns the outcome of reading it into text,
 * and at_end_of works out the column the message must name. Because kMinimalLine is itself
 * compared with serialize's output, it has to stay in written form: this member order, explicit
 * nulls and no white space.
 */
#include "tamsel/core/ledger_entry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tamsel::core {
namespace {

// An entry with every optional field absent, as a fixture line.
const std::string kMinimalLine =
    R"({"entry_id":"e1","contributor_id":"c1","causal_position":0,"parent_entry_hashes":[],)"
    R"("timestamp_local":"2026-03-01T21:14:05+01:00","timestamp_trusted":null,"event_type":"session_save",)"
    R"("daw_context":null,"content_refs":[],"notes":null,"entry_hash":"h","signature":"s",)"
    R"("key_rotation":null,"identity_recovery":null})";

// Fills all the top-level members, with the largest u64 as the position and an absent daw_name
// inside a present daw_context. The content reference leaves perceptual_fingerprint unset, so the
// written form also has to show a null at that depth.
LedgerEntry full_entry() {
  LedgerEntry e;
  e.entry_id = "347b4cdf-45ab-4713-98bb-32614704684d";
  e.contributor_id = "979df82e-844f-4ddc-bbbc-d190045bc176";
  e.causal_position = 18446744073709551615ull;
  e.parent_entry_hashes = {"aa", "bb"};
  e.timestamp_local = "2026-03-01T21:14:05.120+01:00";
  e.timestamp_trusted = TrustedTimestamp{"rfc3161", "https://tsa", "tok", "2026-03-01T20:14:05Z"};
  e.event_type = EventType::KeyRotation;
  e.daw_context = DawContext{std::nullopt, "linux"};
  ContentReference ref;
  ref.ref_id = "r1";
  ref.content_type = ContentType::AudioBounce;
  ref.sha256_hash = "ff";
  ref.byte_size = 52428800;
  ref.storage = ContentStorage{"blob_store", "Bounces/mix v1.wav", false};
  e.content_refs = {ref};
  // Mixes bytes that must be escaped (tab, 0x1F, newline, quote, backslash) with ones written as
  // they are (the slash and the two UTF-8 bytes of é). The slash is not a hex digit, so it also
  // ends the \x1f escape in this literal.
  e.notes = std::string("tab\there \x1f/ caf\xC3\xA9 \"q\" back\\slash\nnew");
  e.entry_hash = "h";
  e.signature = "s";
  e.key_rotation = KeyRotation{"c2"};
  e.identity_recovery = IdentityRecovery{{"c0", "c1"}};
  return e;
}

// Gives "(read)" for a line that reads and the bare message otherwise, so one string comparison
// covers both outcomes and a line accepted by mistake shows up as a mismatch.
std::string fault(std::string_view line) {
  auto r = LedgerEntry::deserialize(line);
  return r.ok() ? std::string("(read)") : r.error().message;
}

// The minimal line with one member's value replaced.
std::string with_value(const std::string& key, const std::string& value) {
  std::string line = kMinimalLine;
  const std::string k = "\"" + key + "\":";
  // The key must be one the minimal line has. The scan starts at the first byte of the old value
  // and stops at the comma or brace after it: for causal_position it covers just the 0, so the
  // value -1 yields "causal_position":-1 with the rest of the line unchanged.
  const auto at = line.find(k) + k.size();
  auto end = at;
  int depth = 0;
  bool in_str = false;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    // Commas and brackets inside a string are text, not structure. The byte after a backslash is
    // stepped over, so an escaped quote does not end the string.
    if (in_str) {
      if (c == '\\')
        ++end;
      else if (c == '"')
        in_str = false;
      continue;
    }
    if (c == '"')
      in_str = true;
    else if (c == '[' || c == '{')
      ++depth;
    else if (c == ']' || c == '}') {
      // At depth 0 a closing brace belongs to the entry itself. That is how the value of
      // identity_recovery, the last member, ends, since no comma follows it.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0)
      break;
  }
  return line.substr(0, at) + value + line.substr(end);
}

// " at line 1 column {C}" where C counts the bytes up to the end of the first `marker` after `from`.
std::string at_end_of(const std::string& line, const std::string& marker, std::size_t from = 0) {
  // The offset is 0-based and the column 1-based, so offset plus length is the column of the
  // marker's last byte: "causal_position":-1 starts at offset 39 of its line, is 20 bytes long and
  // gives column 59.
  return fmt::format(" at line 1 column {}", line.find(marker, from) + marker.size());
}

TEST(LedgerEntry, WritesTheMinimalLineWithNullsAndNoWhitespace) {
  auto e = LedgerEntry::deserialize(kMinimalLine);
  ASSERT_TRUE(e.ok()) << e.error().message;
  // A null member reads as an absent optional, and writing the entry again must bring the null
  // back rather than leave the member out.
  EXPECT_FALSE(e->notes || e->daw_context || e->timestamp_trusted || e->key_rotation || e->identity_recovery);
  EXPECT_EQ(e->serialize(), kMinimalLine);
}

// The literal bytes are checked before the round trip, because a writer and a reader that shared
// one mistake would still agree with each other.
TEST(LedgerEntry, FullEntryIsWrittenExactlyAndReadsBackEqual) {
  const LedgerEntry e = full_entry();
  const std::string line = e.serialize();
  EXPECT_EQ(
      line,
      R"({"entry_id":"347b4cdf-45ab-4713-98bb-32614704684d","contributor_id":"979df82e-844f-4ddc-bbbc-d190045bc176",)"
      R"("causal_position":18446744073709551615,"parent_entry_hashes":["aa","bb"],)"
      R"("timestamp_local":"2026-03-01T21:14:05.120+01:00","timestamp_trusted":{"method":"rfc3161",)"
      R"("tsa_url":"https://tsa","token":"tok","timestamp":"2026-03-01T20:14:05Z"},"event_type":"key_rotation",)"
      R"("daw_context":{"daw_name":null,"os":"linux"},"content_refs":[{"ref_id":"r1","content_type":"audio_bounce",)"
      R"("sha256_hash":"ff","perceptual_fingerprint":null,"byte_size":52428800,"storage":{"location":"blob_store",)"
      R"("local_path":"Bounces/mix v1.wav","encrypted":false}}],)"
      "\"notes\":\"tab\\there \\u001f/ caf\xC3\xA9 \\\"q\\\" back\\\\slash\\nnew\","
      R"("entry_hash":"h","signature":"s","key_rotation":{"new_contributor_id":"c2"},)"
      R"("identity_recovery":{"unrecoverable_contributor_ids":["c0","c1"]}})");
  // The notes contain a newline, but the written line must not: an entry takes exactly one line of
  // the ledger, and a raw line feed would split it in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = LedgerEntry::deserialize(line);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, e);
  EXPECT_EQ(back->serialize(), line);
}

TEST(LedgerEntry, MembersInAnyOrderUnknownKeysDroppedAndOtherEscapesNormalised) {
  const std::string line =
      " {\"signature\":\"s\",\"extra\":{\"x\":[1,2,{\"y\":null}]},\"entry_hash\":\"h\",\"notes\":\"a\\/b "
      "\\u00e9\","
      "\"content_refs\":[],\t\"event_type\":\"session_save\",\"timestamp_local\":\"t\",\"parent_entry_"
      "hashes\":[],"
      "\"causal_position\":\r0,\"contributor_id\":\"c1\",\"entry_id\":\"e1\"} \t\r";
  auto e = LedgerEntry::deserialize(line);
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->notes, "a/b \xC3\xA9");
  EXPECT_EQ(e->timestamp_local, "t");
  const std::string rewritten = e->serialize();
  EXPECT_EQ(rewritten.find("extra"), std::string::npos);
  EXPECT_NE(rewritten.find("\"notes\":\"a/b \xC3\xA9\""), std::string::npos);
}

TEST(LedgerEntry, ArrayForm) {
  // An array gives the members by position, in the order serialize writes them. Twelve elements
  // reach as far as signature; the two after it, key_rotation and identity_recovery, may be left
  // off and read as absent.
  const std::string twelve =
      R"(["e1","c1",3,["p"],"t",null,"bounce_export",["Reaper","linux"],[],"n","h","s"])";
  auto e = LedgerEntry::deserialize(twelve);
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->causal_position, 3u);
  EXPECT_EQ(e->event_type, EventType::BounceExport);
  EXPECT_EQ(e->daw_context->daw_name, "Reaper");
  EXPECT_FALSE(e->key_rotation.has_value());
  // Nested values choose their form independently: here key_rotation is an array and
  // identity_recovery an object inside the same outer array.
  const std::string fourteen =
      R"(["e1","c1",3,["p"],"t",null,"bounce_export",null,[],null,"h","s",["c9"],{"unrecoverable_contributor_ids":[]}])";
  auto f = LedgerEntry::deserialize(fourteen);
  ASSERT_TRUE(f.ok()) << f.error().message;
  EXPECT_EQ(f->key_rotation->new_contributor_id, "c9");
  EXPECT_TRUE(f->identity_recovery->unrecoverable_contributor_ids.empty());

  // One element fewer leaves out signature, which is required. The fault is placed at the closing
  // bracket, the line's last byte, and names the full length of 14 although 12 would have been
  // enough.
  const std::string eleven = R"(["e1","c1",3,["p"],"t",null,"bounce_export",null,[],null,"h"])";
  EXPECT_EQ(fault(eleven),
            fmt::format("invalid length 11, expected struct LedgerEntry with 14 elements at line 1 "
                        "column {}",
                        eleven.size()));
  // A surplus element is refused where it starts, so the column is that of the 1 and not that of
  // the comma before it or the bracket after it.
  const std::string fifteen = fourteen.substr(0, fourteen.size() - 1) + ",1]";
  EXPECT_EQ(fault(fifteen), "trailing characters" + at_end_of(fifteen, ",1"));
}

TEST(LedgerEntry, Refusals) {
  // Two required members are missing, entry_hash and signature, and just the first in member order
  // is named. The absent optional members are not faults.
  const std::string lacks_hash_and_sig =
      R"({"entry_id":"e","contributor_id":"c","causal_position":0,"parent_entry_hashes":[],"timestamp_local":"t",)"
      R"("event_type":"session_save","content_refs":[]})";
  // The second notes is refused at the closing quote of its key, before its value is read, and
  // even though the first one was null. Searching from one byte past the first "notes" finds the
  // second.
  const std::string dup_notes = kMinimalLine.substr(0, kMinimalLine.size() - 1) + R"(,"notes":"x"})";
  const std::string nbsp = "{\xC2\xA0\"entry_id\":\"e\"}";
  struct Case {
    std::string line;
    std::string fault;
  };
  // A byte order mark and a no-break space do not count as white space between tokens, and the
  // column is that of their first byte. Cutting the minimal line at 40 bytes leaves it just after
  // the opening quote of "causal_position", hence the end of input inside a string.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `entry_id` at line 1 column 2"},
      {lacks_hash_and_sig,
       fmt::format("missing field `entry_hash` at line 1 column {}", lacks_hash_and_sig.size())},
      {dup_notes,
       "duplicate field `notes`" + at_end_of(dup_notes, "\"notes\"", dup_notes.find("\"notes\"") + 1)},
      {"\"x\"", "invalid type: string \"x\", expected struct LedgerEntry at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {nbsp, "key must be a string at line 1 column 2"},
      {kMinimalLine + "x", fmt::format("trailing characters at line 1 column {}", kMinimalLine.size() + 1)},
      {kMinimalLine.substr(0, 40), "EOF while parsing a string at line 1 column 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.line), c.fault) << c.line;
}

TEST(LedgerEntry, FieldValueRefusals) {
  const std::string six =
      "one of `session_save`, `bounce_export`, `manual_checkpoint`, `config_change`, "
      "`key_rotation`, `identity_recovery`";
  struct Case {
    std::string key;
    std::string value;
    std::string description;      // empty: reads
    std::string position_marker;  // the fault's column is the end of this text (default: the value)
  };
  // One above the largest u64 is read as a floating point number and refused for its type, as are
  // 3.0 and 1e2 although they are whole; -1 is an integer and is refused for its value. An event
  // type may also be an object with the variant as key and null as value.
  const std::vector<Case> cases = {
      {"causal_position", "18446744073709551615", "", ""},
      {"causal_position", "18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64", ""},
      {"causal_position", "-1", "invalid value: integer `-1`, expected u64", ""},
      {"causal_position", "\"3\"", "invalid type: string \"3\", expected u64", ""},
      {"causal_position", "3.0", "invalid type: floating point `3.0`, expected u64", ""},
      {"causal_position", "1e2", "invalid type: floating point `100.0`, expected u64", ""},
      {"event_type", "\"Session_Save\"", "unknown variant `Session_Save`, expected " + six, ""},
      {"event_type", "{\"session_save\":null}", "", ""},
      {"event_type", "null", "expected value", "\"event_type\":n"},
      {"event_type", "3", "expected value", "\"event_type\":3"},
      {"event_type", "{}", "expected value", "\"event_type\":{}"},
      {"event_type", "{3:null}", "key must be a string", "\"event_type\":{3"},
      {"entry_id", "\"\"", "", ""},
      {"entry_id", "null", "invalid type: null, expected a string", ""},
      {"entry_id", "7", "invalid type: integer `7`, expected a string", ""},
      {"notes", "true", "invalid type: boolean `true`, expected a string", ""},
      {"parent_entry_hashes", "null", "invalid type: null, expected a sequence", ""},
      {"parent_entry_hashes", "[\"a\",5]", "invalid type: integer `5`, expected a string", "[\"a\",5"},
      {"content_refs", "null", "invalid type: null, expected a sequence", ""},
      {"content_refs", "{}", "invalid type: map, expected a sequence", "\"content_refs\":"},
      {"daw_context", "{\"os\":\"linux\"}", "", ""},
      {"daw_context", "{\"daw_name\":\"Reaper\"}", "missing field `os`", ""},
      {"daw_context", "[\"Reaper\"]", "invalid length 1, expected struct DawContext with 2 elements", ""},
      {"daw_context", "5", "invalid type: integer `5`, expected struct DawContext", ""},
      {"timestamp_trusted", "{}", "missing field `method`", ""},
      {"timestamp_trusted", "[\"a\",\"b\",\"c\"]",
       "invalid length 3, expected struct TrustedTimestamp with 4 elements", ""},
      {"key_rotation", "[]", "invalid length 0, expected struct KeyRotation with 1 element", ""},
      {"key_rotation", "[\"a\",\"b\"]", "trailing characters", "[\"a\",\""},
      {"identity_recovery", "{\"unrecoverable_contributor_ids\":null}",
       "invalid type: null, expected a sequence", "{\"unrecoverable_contributor_ids\":null"},
      {"identity_recovery", "\"x\"", "invalid type: string \"x\", expected struct IdentityRecovery", ""},
  };
  for (const auto& c : cases) {
    const std::string line = with_value(c.key, c.value);
    const std::string got = fault(line);
    if (c.description.empty()) {
      EXPECT_EQ(got, "(read)") << line;
      continue;
    }
    // With no marker given, the fault is expected at the last byte of the value. The cases with
    // their own marker are those found earlier, such as a null event type at its first letter, or
    // an object for content_refs at the colon before it.
    const std::string marker = c.position_marker.empty() ? "\"" + c.key + "\":" + c.value : c.position_marker;
    EXPECT_EQ(got, c.description + at_end_of(line, marker)) << line;
  }
}

TEST(LedgerEntry, ReadsBlanksTabsAndCarriageReturnsBetweenTokens) {
  // The raw string holds a literal tab and a literal line break, so an editor that tidies white
  // space would change what is tested.
  auto e = LedgerEntry::deserialize(R"([ "e1" ,	"c1",
3,[ ],"t",null,"session_save",null,[],null,"h","s" ])");
  EXPECT_TRUE(e.ok()) << e.error().message;
  auto cr = LedgerEntry::deserialize("\r" + kMinimalLine + "\r");
  EXPECT_TRUE(cr.ok()) << cr.error().message;
}

TEST(LedgerEntry, EventTypeTexts) {
  for (auto t : {EventType::SessionSave, EventType::BounceExport, EventType::ManualCheckpoint,
                 EventType::ConfigChange, EventType::KeyRotation, EventType::IdentityRecovery}) {
    // The lookup returns an optional, so a text that is not recognised fails this comparison too.
    EXPECT_EQ(event_type_from_text(event_type_text(t)), t);
  }
  // Matching is case-sensitive: one capital letter is enough to make the text unknown.
  EXPECT_FALSE(event_type_from_text("Session_save").has_value());
}

}  // namespace
}  // namespace tamsel::core
