/*
 * Converts content references and their storage details to and from JSON, and appends them to a
 * string in canonical form. One constexpr field table per record drives reading, writing and
 * canonical output alike, so a change to a table affects all three. The content type goes through
 * a codec that swaps the enum for its text by way of the text array.
 */
#include "tamsel/core/content_reference.hpp"

#include <array>

namespace tamsel::core {

namespace {

// A text's position here is the numeric value of its ContentType, since the conversions below cast
// between the two: "midi" stands for value 2. Reordering the texts without the same change to the
// enum would mislabel content.
constexpr std::array<std::string_view, 5> kContentTypeTexts = {"daw_session", "audio_bounce", "midi", "stem",
                                                               "other"};

// Content types as their texts.
struct ContentTypeCodec {
  static bool read(json::Reader& r, ContentType& v) { return r.read_enum(kContentTypeTexts, v); }
  static void write(json::Writer& w, ContentType v) { w.string(content_type_text(v)); }
  static void canonical(std::string& out, ContentType v) { json::append_string(out, content_type_text(v)); }
};

constexpr auto kStorageFields = json::record_table<ContentStorage>(
    "ContentStorage", 3, json::field<&ContentStorage::location>("location"),
    json::field<&ContentStorage::local_path>("local_path"),
    json::field<&ContentStorage::encrypted>("encrypted"));

constexpr auto kRefFields = json::record_table<ContentReference>(
    "ContentReference", 6, json::field<&ContentReference::ref_id>("ref_id"),
    json::field<&ContentReference::content_type, ContentTypeCodec>("content_type"),
    json::field<&ContentReference::sha256_hash>("sha256_hash"),
    json::field<&ContentReference::perceptual_fingerprint>("perceptual_fingerprint"),
    json::field<&ContentReference::byte_size>("byte_size"),
    json::field<&ContentReference::storage>("storage"));

// Counts are compared, so a member added to either struct without a field in its table stops the
// build.
static_assert(json::member_count<ContentStorage>() == kStorageFields.fields.size() &&
                  json::member_count<ContentReference>() == kRefFields.fields.size(),
              "every member of a content reference is listed in its table");

}  // namespace

// The value is used as an index with no range check, so it must be one of the five listed types.
std::string_view content_type_text(ContentType type) {
  return kContentTypeTexts[static_cast<std::size_t>(type)];
}

// An unmatched text gives nullopt and is not turned into "other".
std::optional<ContentType> content_type_from_text(std::string_view text) {
  const auto index = json::name_index(kContentTypeTexts, text);
  if (!index) return std::nullopt;
  return static_cast<ContentType>(*index);
}

bool read_content_type(json::Reader& r, ContentType& out) {
  return ContentTypeCodec::read(r, out);
}

void ContentStorage::write_json(json::Writer& w) const {
  kStorageFields.write(w, *this);
}

bool ContentStorage::read_json(json::Reader& r, ContentStorage& out) {
  return kStorageFields.read(r, out);
}

void ContentStorage::append_canonical(std::string& out) const {
  json::append_canonical<kStorageFields>(out, *this);
}

void ContentReference::write_json(json::Writer& w) const {
  kRefFields.write(w, *this);
}

bool ContentReference::read_json(json::Reader& r, ContentReference& out) {
  return kRefFields.read(r, out);
}

void ContentReference::append_canonical(std::string& out) const {
  json::append_canonical<kRefFields>(out, *this);
}

bool ContentReference::read_list(json::Reader& r, std::vector<ContentReference>& out) {
  return r.read_list(out, [&r](ContentReference& c) { return read_json(r, c); });
}

}  // namespace tamsel::core
