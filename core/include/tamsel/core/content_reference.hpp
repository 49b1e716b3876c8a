// One fingerprinted file of a take, as carried in a ledger entry's `content_refs`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/json.hpp"

namespace tamsel::core {

enum class ContentType { DawSession, AudioBounce, Midi, Stem, Other };

// "daw_session", "audio_bounce", "midi", "stem", "other".
std::string_view content_type_text(ContentType type);
// Exact, case-sensitive lookup of the text.
std::optional<ContentType> content_type_from_text(std::string_view text);

// Where the content is kept.
struct ContentStorage {
  std::string location;  // "local_only" or "blob_store" (free text; other texts mean no copy)
  std::string local_path;
  bool encrypted = false;

  // Whether a copy is kept in the project's content store.
  [[nodiscard]] bool keeps_copy() const { return location == "blob_store"; }

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, ContentStorage& out);
  void append_canonical(std::string& out) const;
  friend bool operator==(const ContentStorage&, const ContentStorage&) = default;
};

struct ContentReference {
  std::string ref_id;
  ContentType content_type = ContentType::Other;
  std::string sha256_hash;
  std::optional<std::string> perceptual_fingerprint;
  std::uint64_t byte_size = 0;
  ContentStorage storage;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, ContentReference& out);
  void append_canonical(std::string& out) const;
  // The whole `content_refs` array.
  static bool read_list(json::Reader& r, std::vector<ContentReference>& out);
  friend bool operator==(const ContentReference&, const ContentReference&) = default;
};

// Reads a ContentType written as its text (or a one-member object of the text and null).
bool read_content_type(json::Reader& r, ContentType& out);

}  // namespace tamsel::core
