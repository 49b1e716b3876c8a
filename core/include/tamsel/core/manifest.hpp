// A project's identity and head (`manifest.json`) and the signing identities it lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/json.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core {

struct Contributor {
  std::string contributor_id;
  std::string display_name;
  std::string public_key;  // standard base64 of the 32-byte Ed25519 public key
  std::string key_created_at;
  std::optional<std::string> device_label;
  std::optional<std::string> key_backed_up_at;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, Contributor& out);
  // The `contributors` array.
  static bool read_list(json::Reader& r, std::vector<Contributor>& out);
  friend bool operator==(const Contributor&, const Contributor&) = default;
};

struct WorkManifest {
  std::string schema_version;  // "0.2" for new projects; carried, never compared
  std::string work_id;
  std::optional<std::string> title;
  std::string created_at;
  std::vector<Contributor> contributors;
  std::optional<std::string> current_head_hash;
  std::uint64_t current_sequence = 0;

  // Appends the manifest at the writer's position (a whole file at depth 0, or a member's value).
  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, WorkManifest& out);

  // The file text: pretty, two-space indentation, no final newline.
  [[nodiscard]] std::string serialize() const;
  // Reads a whole file text; a refusal's message is the reader's fault text.
  static Result<WorkManifest> deserialize(std::string_view text);

  friend bool operator==(const WorkManifest&, const WorkManifest&) = default;
};

}  // namespace tamsel::core
