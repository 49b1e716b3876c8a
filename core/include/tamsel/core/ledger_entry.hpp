// One signed line of a project's ledger and its sub-records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/content_reference.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core {

enum class EventType {
  SessionSave,
  BounceExport,
  ManualCheckpoint,
  ConfigChange,
  KeyRotation,
  IdentityRecovery
};

// "session_save", "bounce_export", "manual_checkpoint", "config_change", "key_rotation",
// "identity_recovery".
std::string_view event_type_text(EventType type);
// Exact, case-sensitive lookup of the text.
std::optional<EventType> event_type_from_text(std::string_view text);
bool read_event_type(json::Reader& r, EventType& out);

struct DawContext {
  std::optional<std::string> daw_name;
  std::string os;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, DawContext& out);
  void append_canonical(std::string& out) const;
  friend bool operator==(const DawContext&, const DawContext&) = default;
};

struct TrustedTimestamp {
  std::string method;
  std::string tsa_url;
  std::string token;
  std::string timestamp;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, TrustedTimestamp& out);
  void append_canonical(std::string& out) const;
  friend bool operator==(const TrustedTimestamp&, const TrustedTimestamp&) = default;
};

struct KeyRotation {
  std::string new_contributor_id;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, KeyRotation& out);
  void append_canonical(std::string& out) const;
  friend bool operator==(const KeyRotation&, const KeyRotation&) = default;
};

struct IdentityRecovery {
  std::vector<std::string> unrecoverable_contributor_ids;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, IdentityRecovery& out);
  void append_canonical(std::string& out) const;
  friend bool operator==(const IdentityRecovery&, const IdentityRecovery&) = default;
};

struct LedgerEntry {
  std::string entry_id;
  std::string contributor_id;
  std::uint64_t causal_position = 0;
  std::vector<std::string> parent_entry_hashes;
  std::string timestamp_local;
  std::optional<TrustedTimestamp> timestamp_trusted;
  EventType event_type = EventType::SessionSave;
  std::optional<DawContext> daw_context;
  std::vector<ContentReference> content_refs;
  std::optional<std::string> notes;
  std::string entry_hash;
  std::string signature;
  std::optional<KeyRotation> key_rotation;
  std::optional<IdentityRecovery> identity_recovery;

  // The fields the signature does not cover: the hash and the signature themselves.
  static constexpr std::array<std::string_view, 2> kUnsignedFields = {"entry_hash", "signature"};

  // The ledger line: compact JSON, every member in declaration order, without the line feed.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole line (only whitespace may surround the record). A refusal's message is the
  // reader's fault text ("... at line 1 column C").
  static Result<LedgerEntry> deserialize(std::string_view line);

  void write_json(json::Writer& w) const;
  // Reads one record at the reader's position (object or array form).
  static bool read_json(json::Reader& r, LedgerEntry& out);
  // Appends the canonical signing text: the canonical form of the ledger line without the
  // kUnsignedFields. Both come from one list of the entry's fields, so that every field stored is
  // signed.
  void append_signing_text(std::string& out) const;

  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

}  // namespace tamsel::core
