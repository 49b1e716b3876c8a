/*
 * Maps ledger entries and their nested records to and from JSON and builds the text that is
 * signed. Each record has one compile-time field table, and its reading, writing and canonical
 * methods all go through it, so the stored and the signed form draw on the same list. The signing
 * text follows kSigningOrder, which leaves out LedgerEntry::kUnsignedFields. Event types pass
 * through EventTypeCodec, which swaps the enum value for its text.
 */
#include "tamsel/core/ledger_entry.hpp"

#include <array>

namespace tamsel::core {

namespace {

// The position in this array is the numeric value of the EventType, both ways: value 4 is written
// as key_rotation, and that text is read back as 4. Reordering the array or the enum alone would
// change the meaning of stored entries.
constexpr std::array<std::string_view, 6> kEventTypeTexts = {
    "session_save",  "bounce_export", "manual_checkpoint",
    "config_change", "key_rotation",  "identity_recovery",
};

// Event types as their texts.
struct EventTypeCodec {
  // Reading uses the same array as the two writers below, so a text they wrote reads back as the
  // same value.
  static bool read(json::Reader& r, EventType& v) { return r.read_enum(kEventTypeTexts, v); }
  static void write(json::Writer& w, EventType v) { w.string(event_type_text(v)); }
  static void canonical(std::string& out, EventType v) { json::append_string(out, event_type_text(v)); }
};

constexpr auto kDawFields = json::record_table<DawContext>(
    "DawContext", 2, json::field<&DawContext::daw_name>("daw_name"), json::field<&DawContext::os>("os"));

constexpr auto kTrustedFields = json::record_table<TrustedTimestamp>(
    "TrustedTimestamp", 4, json::field<&TrustedTimestamp::method>("method"),
    json::field<&TrustedTimestamp::tsa_url>("tsa_url"), json::field<&TrustedTimestamp::token>("token"),
    json::field<&TrustedTimestamp::timestamp>("timestamp"));

constexpr auto kRotationFields = json::record_table<KeyRotation>(
    "KeyRotation", 1, json::field<&KeyRotation::new_contributor_id>("new_contributor_id"));

constexpr auto kRecoveryFields = json::record_table<IdentityRecovery>(
    "IdentityRecovery", 1,
    json::field<&IdentityRecovery::unrecoverable_contributor_ids>("unrecoverable_contributor_ids"));

// The strings are the names in the stored JSON, so a member can be renamed in C++ as long as its
// string stays. event_type is the one field here that names its own codec.
constexpr auto kEntryFields = json::record_table<LedgerEntry>(
    "LedgerEntry", 12, json::field<&LedgerEntry::entry_id>("entry_id"),
    json::field<&LedgerEntry::contributor_id>("contributor_id"),
    json::field<&LedgerEntry::causal_position>("causal_position"),
    json::field<&LedgerEntry::parent_entry_hashes>("parent_entry_hashes"),
    json::field<&LedgerEntry::timestamp_local>("timestamp_local"),
    json::field<&LedgerEntry::timestamp_trusted>("timestamp_trusted"),
    json::field<&LedgerEntry::event_type, EventTypeCodec>("event_type"),
    json::field<&LedgerEntry::daw_context>("daw_context"),
    json::field<&LedgerEntry::content_refs>("content_refs"), json::field<&LedgerEntry::notes>("notes"),
    json::field<&LedgerEntry::entry_hash>("entry_hash"), json::field<&LedgerEntry::signature>("signature"),
    json::field<&LedgerEntry::key_rotation>("key_rotation"),
    json::field<&LedgerEntry::identity_recovery>("identity_recovery"));

// Each member of a record is in its table, and so both stored and signed (the signing text is the
// canonical form of the same tables).
static_assert(json::member_count<DawContext>() == kDawFields.fields.size() &&
                  json::member_count<TrustedTimestamp>() == kTrustedFields.fields.size() &&
                  json::member_count<KeyRotation>() == kRotationFields.fields.size() &&
                  json::member_count<IdentityRecovery>() == kRecoveryFields.fields.size() &&
                  json::member_count<LedgerEntry>() == kEntryFields.fields.size(),
              "every member of a ledger entry is listed in its table, and so stored and signed");

// The order of the signed fields in the signing text.
constexpr auto kSigningOrder = kEntryFields.canonical_order_without(LedgerEntry::kUnsignedFields);

}  // namespace

std::string_view event_type_text(EventType type) {
  // `type` must hold one of the array's indexes, 0 to 5, since the value is used as it is.
  return kEventTypeTexts[static_cast<std::size_t>(type)];
}

std::optional<EventType> event_type_from_text(std::string_view text) {
  // A text that is not in the array gives no index and so nullopt, which callers must tell apart
  // from the first event type, index 0.
  const auto index = json::name_index(kEventTypeTexts, text);
  if (!index) return std::nullopt;
  return static_cast<EventType>(*index);
}

bool read_event_type(json::Reader& r, EventType& out) {
  return EventTypeCodec::read(r, out);
}

void DawContext::write_json(json::Writer& w) const {
  kDawFields.write(w, *this);
}

bool DawContext::read_json(json::Reader& r, DawContext& out) {
  return kDawFields.read(r, out);
}

void DawContext::append_canonical(std::string& out) const {
  json::append_canonical<kDawFields>(out, *this);
}

void TrustedTimestamp::write_json(json::Writer& w) const {
  kTrustedFields.write(w, *this);
}

bool TrustedTimestamp::read_json(json::Reader& r, TrustedTimestamp& out) {
  return kTrustedFields.read(r, out);
}

void TrustedTimestamp::append_canonical(std::string& out) const {
  json::append_canonical<kTrustedFields>(out, *this);
}

void KeyRotation::write_json(json::Writer& w) const {
  kRotationFields.write(w, *this);
}

bool KeyRotation::read_json(json::Reader& r, KeyRotation& out) {
  return kRotationFields.read(r, out);
}

void KeyRotation::append_canonical(std::string& out) const {
  json::append_canonical<kRotationFields>(out, *this);
}

void IdentityRecovery::write_json(json::Writer& w) const {
  kRecoveryFields.write(w, *this);
}

bool IdentityRecovery::read_json(json::Reader& r, IdentityRecovery& out) {
  return kRecoveryFields.read(r, out);
}

void IdentityRecovery::append_canonical(std::string& out) const {
  json::append_canonical<kRecoveryFields>(out, *this);
}

void LedgerEntry::write_json(json::Writer& w) const {
  kEntryFields.write(w, *this);
}

bool LedgerEntry::read_json(json::Reader& r, LedgerEntry& out) {
  return kEntryFields.read(r, out);
}

// A signature holds over exactly these bytes, so a change to the tables or codecs that alters them
// would stop existing signatures from verifying.
void LedgerEntry::append_signing_text(std::string& out) const {
  json::append_canonical<kEntryFields, kSigningOrder>(out, *this);
}

// The compact style keeps an entry on one line, which the ledger's readers need: they cut the file
// at line feeds and give each line to deserialize.
std::string LedgerEntry::serialize() const {
  return json::write_text(*this, json::Style::Compact);
}

Result<LedgerEntry> LedgerEntry::deserialize(std::string_view line) {
  return json::read_whole<LedgerEntry>(line, read_json);
}

}  // namespace tamsel::core
