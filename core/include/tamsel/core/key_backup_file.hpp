// The passphrase-protected key backup file and its key-derivation parameters: the records and
// their file text. Deriving, sealing and opening are the key_backup module's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tamsel/core/json.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core {

struct KdfParams {
  std::string algorithm;  // "argon2id"
  std::string salt;       // standard base64
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, KdfParams& out);
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

struct KeyBackupFile {
  static constexpr std::string_view kFormat = "tamsel-key-backup";

  std::string format;
  std::uint32_t version = 0;
  std::string work_id;
  std::string project_title;
  std::string contributor_id;
  std::string display_name;
  std::string public_key;
  std::string key_created_at;
  std::string backed_up_at;
  KdfParams kdf;
  std::string nonce;
  std::string ciphertext;

  void write_json(json::Writer& w) const;
  static bool read_json(json::Reader& r, KeyBackupFile& out);
  // The file text: pretty, two-space indentation, no final newline.
  [[nodiscard]] std::string serialize() const;
  // Reads a whole backup text; a refusal's message is the reader's fault text.
  static Result<KeyBackupFile> deserialize(std::string_view text);

  friend bool operator==(const KeyBackupFile&, const KeyBackupFile&) = default;
};

}  // namespace tamsel::core
