/*
 * Pins the canonical JSON form and the entry signing text built on it, from which the entry hash
 * is computed. Text is parsed to a value tree and written with sorted names, no whitespace and
 * numbers in double form; the same writer can also be driven member by member. Ledger entries
 * reach that form by a direct field writer and by way of the tree, and both must give identical
 * bytes, or hashes would depend on the route taken.
 */
#include "tamsel/core/canonical_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tamsel/core/signing.hpp"

namespace tamsel::core::canonical_json {
namespace {

// Folds a failure into the returned string, so a comparison against expected text shows the
// parser's message instead of reading the value of a failed result.
std::string canon(std::string_view text) {
  auto r = canonicalize(text);
  return r.ok() ? std::move(r).value() : "ERROR: " + r.error().message;
}

// U+1F600 is the pair D83D DE00 in UTF-16, and D83D is below E000. Comparing UTF-8 bytes would
// reverse the two, since F0 is above EE, so a plain byte-wise string sort is not enough.
TEST(CanonicalJson, MembersSortByUtf16CodeUnits) {
  // b, a, A, é (U+00E9), U+1F600, U+E000: the astral character sorts by its high surrogate, before U+E000.
  EXPECT_EQ(canon("{\"b\":1,\"a\":2,\"A\":3,\"\xC3\xA9\":4,\"\xF0\x9F\x98\x80\":5,\"\xEE\x80\x80\":6}"),
            "{\"A\":3,\"a\":2,\"b\":1,\"\xC3\xA9\":4,\"\xF0\x9F\x98\x80\":5,\"\xEE\x80\x80\":6}");
  // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61, and a name that is a prefix of
  // another comes before it.
  EXPECT_EQ(canon(R"({"ab":1,"a":2,"B":3})"), R"({"B":3,"a":2,"ab":1})");
}

TEST(CanonicalJson, StructureAndEscapes) {
  EXPECT_EQ(canon(R"( { "o" : { } , "a" : [ ] } )"), R"({"a":[],"o":{}})");
  // Sorting applies at each depth to object members, while array elements keep their order:
  // [3,2,1] stays as it is.
  EXPECT_EQ(canon(R"({"z":[{"y":1,"x":2},{"b":[3,2,1],"a":null}],"m":{"d":true,"c":false}})"),
            R"({"m":{"c":false,"d":true},"z":[{"x":2,"y":1},{"a":null,"b":[3,2,1]}]})");
  EXPECT_EQ(canon(R"(["tab\there","\u001f","a\/b","\u007f","\"q\""])"),
            "[\"tab\\there\",\"\\u001f\",\"a/b\",\"\x7f\",\"\\\"q\\\"\"]");
  // A repeated name keeps one member at its sorted place with the later value.
  EXPECT_EQ(canon(R"({"b":1,"a":1,"b":2})"), R"({"a":1,"b":2})");
  EXPECT_EQ(canon(R"({"\u0062":1,"a":1,"b":2})"), R"({"a":1,"b":2})");
}

TEST(CanonicalJson, NumberForms) {
  struct Case {
    std::string input;
    std::string output;
  };
  // Integers also pass through a double: 9007199254740993 is 2^53 + 1, halfway between two
  // doubles, and rounds to the even one, 2^53. Then the shortest digits that read back are written
  // and filled with zeros, so 2^64 - 1 ends in 552000. Exponents start at 1e+21 upwards and 1e-7
  // downwards, and negative zero loses its sign.
  const Case cases[] = {
      {"0", "0"},
      {"1", "1"},
      {"255", "255"},
      {"-5", "-5"},
      {"-0.0", "0"},
      {"1000000000000000000000", "1e+21"},
      {"100000000000000000000", "100000000000000000000"},
      {"9007199254740993", "9007199254740992"},
      {"18446744073709551615", "18446744073709552000"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"123.456", "123.456"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1E+2", "100"},
      {"-1.5e-9", "-1.5e-9"},
      {"0.1", "0.1"},
      {"123e18", "123000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(canon(c.input), c.output) << c.input;
}

TEST(CanonicalJson, WriterFaults) {
  // One formatter serves all the calls: a refused call returns its own error and does not keep the
  // next from reporting a different one. No object is open, so each of the four object calls is
  // out of order.
  CanonicalFormatter f;
  EXPECT_EQ(f.end_object().error().message, "end_object called before begin_object");
  EXPECT_EQ(f.begin_object_key().error().message, "begin_object_key called before begin_object");
  EXPECT_EQ(f.end_object_key().error().message, "end_object_key called before begin_object");
  EXPECT_EQ(f.end_object_value().error().message, "end_object_value called before begin_object");
  // JSON has no spelling for NaN or infinity, so the writer has to refuse them.
  EXPECT_EQ(f.write_f64(std::numeric_limits<double>::quiet_NaN()).error().message, "invalid float value");
  EXPECT_EQ(f.write_f64(-std::numeric_limits<double>::infinity()).error().message, "invalid float value");
  EXPECT_EQ(canon("[1,"), "ERROR: EOF while parsing a value at line 1 column 3");
}

TEST(CanonicalJson, EventDrivenWriting) {
  CanonicalFormatter f;
  f.begin_object();
  // Members arrive as z, y and come out as y, z, so the object's text can only be settled at
  // end_object, once all names are known.
  ASSERT_TRUE(f.write_member("z", json::Value::from_u64(1)).ok());
  ASSERT_TRUE(f.write_member("y", json::Value::from_string("v")).ok());
  ASSERT_TRUE(f.end_object().ok());
  EXPECT_EQ(f.output(), R"({"y":"v","z":1})");
}

TEST(CanonicalJson, EntrySigningTextLeavesOutHashAndSignature) {
  const LedgerEntry e{.entry_id = "e",
                      .contributor_id = "c",
                      .causal_position = 18446744073709551615ull,
                      .timestamp_local = "t",
                      .event_type = EventType::ManualCheckpoint,
                      .daw_context = DawContext{std::nullopt, "linux"},
                      .entry_hash = "HASH",
                      .signature = "SIG"};
  // The unset optionals and the empty lists are still written, as null and [], so the set of names
  // in the signing text is the same as for a filled entry. The position is rounded to a double
  // here.
  const std::string text = entry_signing_text(e);
  EXPECT_EQ(text,
            R"({"causal_position":18446744073709552000,"content_refs":[],"contributor_id":"c",)"
            R"("daw_context":{"daw_name":null,"os":"linux"},"entry_id":"e","event_type":"manual_checkpoint",)"
            R"("identity_recovery":null,"key_rotation":null,"notes":null,"parent_entry_hashes":[],)"
            R"("timestamp_local":"t","timestamp_trusted":null})");
  // The ledger line keeps the exact integer.
  EXPECT_NE(e.serialize().find("\"causal_position\":18446744073709551615,"), std::string::npos);
  // The hash and signature fields change nothing in the signing text.
  LedgerEntry unsigned_entry = e;
  unsigned_entry.entry_hash.clear();
  unsigned_entry.signature.clear();
  EXPECT_EQ(entry_signing_text(unsigned_entry), text);
}

// The field-by-field writer against the value tree and the generic writer, on entries that use every
// field, every optional both ways, the integers around 2^53 and texts that need escaping.
TEST(CanonicalJson, FieldByFieldWriterMatchesTheTree) {
  const std::string awkward =
      "tab\t nl\n quote\" back\\ slash/ \x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 \xEE\x80\x80";
  ContentReference plain{"ref-1",
                         ContentType::DawSession,
                         std::string(64, 'a'),
                         std::nullopt,
                         0,
                         ContentStorage{"local_only", "Night Drive.rpp", false}};
  ContentReference full{"ref-2",
                        ContentType::Stem,
                        std::string(64, 'b'),
                        "fp:" + awkward,
                        (std::uint64_t{1} << 53) + 1,
                        ContentStorage{"blob_store", awkward, true}};
  LedgerEntry minimal{.entry_id = "e", .contributor_id = "c", .timestamp_local = "t"};
  LedgerEntry every{.entry_id = "00000000-0000-4000-8000-000000000001",
                    .contributor_id = awkward,
                    .causal_position = 12,
                    .parent_entry_hashes = {std::string(64, 'f'), "", awkward},
                    .timestamp_local = "2026-03-01T10:00:00+01:00",
                    .timestamp_trusted = TrustedTimestamp{"rfc3161", "https://tsa.example/", "dG9r", "now"},
                    .event_type = EventType::IdentityRecovery,
                    .daw_context = DawContext{"Reaper", "linux"},
                    .content_refs = {plain, full},
                    .notes = awkward,
                    .entry_hash = "h",
                    .signature = "s",
                    .key_rotation = KeyRotation{"next"},
                    .identity_recovery = IdentityRecovery{{"lost-1", awkward}}};
  // Present but empty differs from absent: notes holding "" must be written as an empty string,
  // where the minimal entry gives null.
  LedgerEntry empties = every;
  empties.notes = "";
  empties.daw_context = DawContext{std::nullopt, ""};
  empties.identity_recovery = IdentityRecovery{};
  empties.parent_entry_hashes.clear();
  std::vector<LedgerEntry> entries = {minimal, every, empties};
  // Values around the limit of exact doubles: 2^53 + 1 rounds down to 2^53, 2^53 + 3 rounds up to
  // 2^53 + 4, and 999999999999999999 becomes 1000000000000000000. A direct writer that printed the
  // integer digits would differ from the tree here.
  for (const std::uint64_t n :
       {std::uint64_t{0}, std::uint64_t{1} << 53, (std::uint64_t{1} << 53) + 1, (std::uint64_t{1} << 53) + 3,
        std::uint64_t{999999999999999999}, std::numeric_limits<std::uint64_t>::max()}) {
    LedgerEntry e = every;
    e.causal_position = n;
    e.content_refs[0].byte_size = n;
    entries.push_back(e);
  }
  // The bound is the enumerator IdentityRecovery, so an event type with a higher value is not
  // covered until the bound moves. The remainder keeps the content type within 0 to 4.
  for (int t = 0; t <= static_cast<int>(EventType::IdentityRecovery); ++t) {
    LedgerEntry e = minimal;
    e.event_type = static_cast<EventType>(t);
    e.content_refs = {full};
    e.content_refs[0].content_type = static_cast<ContentType>(t % 5);
    entries.push_back(e);
  }
  for (const auto& e : entries) {
    const std::string tree = entry_signing_text_of_tree(e);
    // Without this check, two writers that both failed with an empty text would count as agreeing.
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(entry_signing_text(e), tree);
    // The appending form must leave the caller's existing text in place, so it starts from a
    // non-empty string.
    std::string appended = "prefix";
    append_entry_signing_text(appended, e);
    EXPECT_EQ(appended, "prefix" + tree);
    EXPECT_EQ(signing::entry_hash(e).value(), signing::sha256_hex(tree));
  }
}

// The ledger line and the signing text come from one list of the entry's fields: the canonical form
// of the stored line, less the hash and the signature, is the signing text, for an entry that sets
// every field (every optional present, every list filled).
TEST(CanonicalJson, StoredLineLessHashAndSignatureIsTheSigningText) {
  const LedgerEntry e{
      .entry_id = "00000000-0000-4000-8000-000000000002",
      .contributor_id = "c\u00e9",
      .causal_position = 3,
      .parent_entry_hashes = {std::string(64, 'e')},
      .timestamp_local = "2026-03-01T10:00:00+01:00",
      .timestamp_trusted = TrustedTimestamp{"rfc3161", "https://tsa.example/", "dG9r", "later"},
      .event_type = EventType::KeyRotation,
      .daw_context = DawContext{"Bitwig", "linux"},
      .content_refs = {ContentReference{"ref", ContentType::Midi, std::string(64, 'a'), "fp", 9,
                                        ContentStorage{"blob_store", "Takes/a.mid", true}}},
      .notes = "Verse \"two\"",
      .entry_hash = std::string(64, 'h'),
      .signature = "c2ln",
      .key_rotation = KeyRotation{"next"},
      .identity_recovery = IdentityRecovery{{"lost"}}};
  auto tree = json::parse(e.serialize());
  ASSERT_TRUE(tree.ok());
  // Compares the parsed members with the number of declared fields, so a field missing from the
  // stored line is noticed.
  EXPECT_EQ(tree->object.size(), json::member_count<LedgerEntry>());
  // The lambda receives itself as an argument because it cannot name itself in its own
  // initializer. It rejects null and empty arrays at any depth; false, zero and empty strings
  // count as set.
  const auto all_set = [](const json::Value& v, const auto& self) -> bool {
    if (v.kind == json::Value::Kind::Null) return false;
    if (v.kind == json::Value::Kind::Array && v.array.empty()) return false;
    for (const auto& item : v.array) {
      if (!self(item, self)) return false;
    }
    for (const auto& [name, member] : v.object) {
      if (!self(member, self)) return false;
    }
    return true;
  };
  // An added optional field that is written as null fails here until the entry above gives it a
  // value, which keeps the comparison below complete.
  ASSERT_TRUE(all_set(*tree, all_set)) << e.serialize();

  std::erase_if(tree->object,
                [](const auto& m) { return m.first == "entry_hash" || m.first == "signature"; });
  // Exactly two members must have gone; if either name were spelled differently in the line, the
  // erase would silently remove fewer.
  EXPECT_EQ(tree->object.size(), json::member_count<LedgerEntry>() - 2);
  // Sorting makes the member order of the stored line irrelevant to the comparison.
  auto canonical = to_canonical(*tree);
  ASSERT_TRUE(canonical.ok());
  EXPECT_EQ(entry_signing_text(e), *canonical);
  EXPECT_EQ(signing::entry_hash(e).value(), signing::sha256_hex(*canonical));
}

}  // namespace
}  // namespace tamsel::core::canonical_json
