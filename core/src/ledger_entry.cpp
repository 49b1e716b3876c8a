#include "tamsel/core/ledger_entry.hpp"

#include <array>

namespace tamsel::core {

namespace {

constexpr std::array<std::string_view, 6> kEventTypeTexts = {
    "session_save",  "bounce_export", "manual_checkpoint",
    "config_change", "key_rotation",  "identity_recovery",
};

constexpr json::FieldSpec kDawFields[] = {{"daw_name", false}, {"os", true}};
constexpr json::RecordSpec kDawSpec{"DawContext", kDawFields, 2};

constexpr json::FieldSpec kTrustedFields[] = {
    {"method", true}, {"tsa_url", true}, {"token", true}, {"timestamp", true}};
constexpr json::RecordSpec kTrustedSpec{"TrustedTimestamp", kTrustedFields, 4};

constexpr json::FieldSpec kRotationFields[] = {{"new_contributor_id", true}};
constexpr json::RecordSpec kRotationSpec{"KeyRotation", kRotationFields, 1};

constexpr json::FieldSpec kRecoveryFields[] = {{"unrecoverable_contributor_ids", true}};
constexpr json::RecordSpec kRecoverySpec{"IdentityRecovery", kRecoveryFields, 1};

constexpr json::FieldSpec kEntryFields[] = {
    {"entry_id", true},        {"contributor_id", true},
    {"causal_position", true}, {"parent_entry_hashes", true},
    {"timestamp_local", true}, {"timestamp_trusted", false},
    {"event_type", true},      {"daw_context", false},
    {"content_refs", true},    {"notes", false},
    {"entry_hash", true},      {"signature", true},
    {"key_rotation", false},   {"identity_recovery", false},
};
constexpr json::RecordSpec kEntrySpec{"LedgerEntry", kEntryFields, 12};

template <typename T>
void write_optional(json::Writer& w, const std::optional<T>& v) {
  w.optional(v, [&w](const T& record) { record.write_json(w); });
}

template <typename T>
bool read_optional_record(json::Reader& r, std::optional<T>& out) {
  return r.read_optional(out, [&](T& v) { return T::read_json(r, v); });
}

}  // namespace

std::string_view event_type_text(EventType type) {
  return kEventTypeTexts[static_cast<std::size_t>(type)];
}

std::optional<EventType> event_type_from_text(std::string_view text) {
  const auto index = json::name_index(kEventTypeTexts, text);
  if (!index) return std::nullopt;
  return static_cast<EventType>(*index);
}

bool read_event_type(json::Reader& r, EventType& out) {
  return r.read_enum(kEventTypeTexts, out);
}

void DawContext::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("daw_name");
  w.optional_string(daw_name);
  w.key("os");
  w.string(os);
  w.end_object();
}

bool DawContext::read_json(json::Reader& r, DawContext& out) {
  return r.read_record(kDawSpec, [&](std::size_t i) {
    return i == 0 ? r.read_optional_string(out.daw_name) : r.read_string(out.os);
  });
}

void TrustedTimestamp::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("method");
  w.string(method);
  w.key("tsa_url");
  w.string(tsa_url);
  w.key("token");
  w.string(token);
  w.key("timestamp");
  w.string(timestamp);
  w.end_object();
}

bool TrustedTimestamp::read_json(json::Reader& r, TrustedTimestamp& out) {
  return r.read_record(kTrustedSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.method);
      case 1:
        return r.read_string(out.tsa_url);
      case 2:
        return r.read_string(out.token);
      default:
        return r.read_string(out.timestamp);
    }
  });
}

void KeyRotation::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("new_contributor_id");
  w.string(new_contributor_id);
  w.end_object();
}

bool KeyRotation::read_json(json::Reader& r, KeyRotation& out) {
  return r.read_record(kRotationSpec, [&](std::size_t) { return r.read_string(out.new_contributor_id); });
}

void IdentityRecovery::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("unrecoverable_contributor_ids");
  w.string_list(unrecoverable_contributor_ids);
  w.end_object();
}

bool IdentityRecovery::read_json(json::Reader& r, IdentityRecovery& out) {
  return r.read_record(kRecoverySpec,
                       [&](std::size_t) { return r.read_string_list(out.unrecoverable_contributor_ids); });
}

void LedgerEntry::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("entry_id");
  w.string(entry_id);
  w.key("contributor_id");
  w.string(contributor_id);
  w.key("causal_position");
  w.u64(causal_position);
  w.key("parent_entry_hashes");
  w.string_list(parent_entry_hashes);
  w.key("timestamp_local");
  w.string(timestamp_local);
  w.key("timestamp_trusted");
  write_optional(w, timestamp_trusted);
  w.key("event_type");
  w.string(event_type_text(event_type));
  w.key("daw_context");
  write_optional(w, daw_context);
  w.key("content_refs");
  w.begin_array();
  for (const auto& ref : content_refs) ref.write_json(w);
  w.end_array();
  w.key("notes");
  w.optional_string(notes);
  w.key("entry_hash");
  w.string(entry_hash);
  w.key("signature");
  w.string(signature);
  w.key("key_rotation");
  write_optional(w, key_rotation);
  w.key("identity_recovery");
  write_optional(w, identity_recovery);
  w.end_object();
}

bool LedgerEntry::read_json(json::Reader& r, LedgerEntry& out) {
  return r.read_record(kEntrySpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.entry_id);
      case 1:
        return r.read_string(out.contributor_id);
      case 2:
        return r.read_u64(out.causal_position);
      case 3:
        return r.read_string_list(out.parent_entry_hashes);
      case 4:
        return r.read_string(out.timestamp_local);
      case 5:
        return read_optional_record(r, out.timestamp_trusted);
      case 6:
        return read_event_type(r, out.event_type);
      case 7:
        return read_optional_record(r, out.daw_context);
      case 8:
        return ContentReference::read_list(r, out.content_refs);
      case 9:
        return r.read_optional_string(out.notes);
      case 10:
        return r.read_string(out.entry_hash);
      case 11:
        return r.read_string(out.signature);
      case 12:
        return read_optional_record(r, out.key_rotation);
      default:
        return read_optional_record(r, out.identity_recovery);
    }
  });
}

std::string LedgerEntry::serialize() const {
  return json::write_text(*this, json::Style::Compact);
}

Result<LedgerEntry> LedgerEntry::deserialize(std::string_view line) {
  return json::read_whole<LedgerEntry>(line, read_json);
}

}  // namespace tamsel::core
