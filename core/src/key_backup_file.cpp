/*
 * Defines the JSON form of a key backup file. Two compile-time tables tie each member to its JSON
 * name, and reading and writing go through the same table, so the two directions cannot drift
 * apart.
 */
#include "tamsel/core/key_backup_file.hpp"

namespace tamsel::core {

namespace {

constexpr auto kKdfFields = json::record_table<KdfParams>(
    "KdfParams", 5, json::field<&KdfParams::algorithm>("algorithm"), json::field<&KdfParams::salt>("salt"),
    json::field<&KdfParams::memory_kib>("memory_kib"), json::field<&KdfParams::iterations>("iterations"),
    json::field<&KdfParams::parallelism>("parallelism"));

// The strings are the file format, so changing one would break the reading of existing backups.
// contributor_id and work_id also enter the decryption as associated data and must keep their
// exact bytes.
constexpr auto kBackupFields = json::record_table<KeyBackupFile>(
    "KeyBackupFile", 12, json::field<&KeyBackupFile::format>("format"),
    json::field<&KeyBackupFile::version>("version"), json::field<&KeyBackupFile::work_id>("work_id"),
    json::field<&KeyBackupFile::project_title>("project_title"),
    json::field<&KeyBackupFile::contributor_id>("contributor_id"),
    json::field<&KeyBackupFile::display_name>("display_name"),
    json::field<&KeyBackupFile::public_key>("public_key"),
    json::field<&KeyBackupFile::key_created_at>("key_created_at"),
    json::field<&KeyBackupFile::backed_up_at>("backed_up_at"), json::field<&KeyBackupFile::kdf>("kdf"),
    json::field<&KeyBackupFile::nonce>("nonce"), json::field<&KeyBackupFile::ciphertext>("ciphertext"));

}  // namespace

void KdfParams::write_json(json::Writer& w) const {
  kKdfFields.write(w, *this);
}

bool KdfParams::read_json(json::Reader& r, KdfParams& out) {
  return kKdfFields.read(r, out);
}

void KeyBackupFile::write_json(json::Writer& w) const {
  kBackupFields.write(w, *this);
}

bool KeyBackupFile::read_json(json::Reader& r, KeyBackupFile& out) {
  return kBackupFields.read(r, out);
}

std::string KeyBackupFile::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

// Deals with the JSON only; the format value, the ids and the key material are checked in
// key_backup.
Result<KeyBackupFile> KeyBackupFile::deserialize(std::string_view text) {
  return json::read_whole<KeyBackupFile>(text, read_json);
}

}  // namespace tamsel::core
