/*
 * Feeds JSON text to the reader of content references and compares the fields, the text written
 * back, or the exact refusal message. Inputs pass through one small helper into
 * ContentReference::read_list, and a second helper turns the result into a plain string so that
 * refusals can be kept in a table. A sample object written in the writer's own form serves both as
 * input and as expected output. The last tests look at an empty list inside a ledger entry and at
 * the texts of the content types.
 */
#include "tamsel/core/content_reference.hpp"

#include <gtest/gtest.h>

#include "tamsel/core/ledger_entry.hpp"

namespace tamsel::core {
namespace {

// The round trip compares this byte for byte, so key order, the explicit null and the lack of
// spaces all matter.
const std::string kRef =
    R"({"ref_id":"r","content_type":"daw_session","sha256_hash":"ab","perceptual_fingerprint":null,)"
    R"("byte_size":5,"storage":{"location":"local_only","local_path":"Song.rpp","encrypted":false}})";

Result<std::vector<ContentReference>> read_refs(std::string_view text) {
  return json::read_whole<std::vector<ContentReference>>(
      text, [](json::Reader& r, std::vector<ContentReference>& out) {
        return ContentReference::read_list(r, out);
      });
}

// Yields a fixed marker when the text is accepted, so a case that should fail shows as a mismatch
// instead of asking a good result for its error.
std::string fault(std::string_view text) {
  auto r = read_refs(text);
  return r.ok() ? std::string("(read)") : r.error().message;
}

TEST(ContentReference, WritesCompactObjectInDeclarationOrder) {
  auto refs = read_refs("[" + kRef + "]");
  ASSERT_TRUE(refs.ok()) << refs.error().message;
  ASSERT_EQ(refs->size(), 1u);
  json::Writer w;
  (*refs)[0].write_json(w);
  EXPECT_EQ(w.str(), kRef);
  EXPECT_FALSE((*refs)[0].storage.keeps_copy());
}

TEST(ContentReference, ReadingVariants) {
  // Storage is given by position, the content type as an object with a null value, and the keys
  // out of order. The size is 2^64 - 1, the largest u64, which a detour through a double would
  // round.
  const std::string no_fingerprint =
      R"([{"storage":["blob_store","a/b.wav",true],"byte_size":18446744073709551615,"sha256_hash":"x",)"
      R"("content_type":{"midi":null},"ref_id":"r","unknown":{"a":[1]}}])";
  auto refs = read_refs(no_fingerprint);
  ASSERT_TRUE(refs.ok()) << refs.error().message;
  const auto& ref = (*refs)[0];
  EXPECT_FALSE(ref.perceptual_fingerprint.has_value());
  EXPECT_EQ(ref.byte_size, 18446744073709551615ull);
  EXPECT_EQ(ref.content_type, ContentType::Midi);
  EXPECT_TRUE(ref.storage.encrypted);
  EXPECT_TRUE(ref.storage.keeps_copy());

  // The whole reference is positional here. An unfamiliar location such as `Blob_Store` is
  // accepted, unlike an unfamiliar content type, but its capitals keep it from counting as a
  // stored copy.
  auto odd_location = read_refs(
      R"([["r","stem","x","fp",1,{"location":"Blob_Store","local_path":"p","encrypted":false,"z":1}]])");
  ASSERT_TRUE(odd_location.ok()) << odd_location.error().message;
  EXPECT_FALSE((*odd_location)[0].storage.keeps_copy());
  EXPECT_EQ((*odd_location)[0].perceptual_fingerprint, "fp");
  json::Writer w;
  (*odd_location)[0].write_json(w);
  EXPECT_EQ(w.str().find("\"z\""), std::string::npos);
}

TEST(ContentReference, Refusals) {
  const std::string five = "one of `daw_session`, `audio_bounce`, `midi`, `stem`, `other`";
  struct Case {
    std::string text;
    std::string fault;
  };
  // Columns count from 1 and point at the last character consumed: in the first case the value
  // `"Audio_Bounce"` fills columns 31 to 44, so 44 is reported. A missing field is reported at the
  // closing brace or bracket.
  const Case cases[] = {
      {R"([{"ref_id":"r","content_type":"Audio_Bounce"}])",
       "unknown variant `Audio_Bounce`, expected " + five + " at line 1 column 44"},
      {R"([{"ref_id":"r","content_type":"other","sha256_hash":"h"}])",
       "missing field `byte_size` at line 1 column 56"},
      {R"([{"ref_id":"r","content_type":"other","sha256_hash":"h","byte_size":-1}])",
       "invalid value: integer `-1`, expected u64 at line 1 column 70"},
      {R"([{"byte_size":1.5}])", "invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
      {R"([{"byte_size":1e3}])", "invalid type: floating point `1000.0`, expected u64 at line 1 column 17"},
      {R"([{"storage":{"location":"l"}}])", "missing field `local_path` at line 1 column 28"},
      {R"([{"storage":["l","p"]}])",
       "invalid length 2, expected struct ContentStorage with 3 elements at line 1 column 21"},
      {R"([["r","other","h",null,1]])",
       "invalid length 5, expected struct ContentReference with 6 elements at line 1 column 25"},
      {R"([{"ref_id":"r","ref_id":"r"}])", "duplicate field `ref_id` at line 1 column 23"},
      {R"(null)", "invalid type: null, expected a sequence at line 1 column 4"},
      {R"([1])", "invalid type: integer `1`, expected struct ContentReference at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.fault) << c.text;
}

TEST(ContentReference, EntryWithoutFilesWritesEmptyList) {
  LedgerEntry e;
  const std::string line = e.serialize();
  EXPECT_NE(line.find("\"content_refs\":[]"), std::string::npos);
  auto back = LedgerEntry::deserialize(line);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->content_refs.empty());
}

TEST(ContentReference, TypeTexts) {
  for (auto t : {ContentType::DawSession, ContentType::AudioBounce, ContentType::Midi, ContentType::Stem,
                 ContentType::Other}) {
    EXPECT_EQ(content_type_from_text(content_type_text(t)), t);
  }
  // The loop above would also pass if both directions shared a wrong spelling; this pins one
  // literal text.
  EXPECT_EQ(content_type_text(ContentType::AudioBounce), "audio_bounce");
}

}  // namespace
}  // namespace tamsel::core
