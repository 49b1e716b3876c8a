#include "tamsel/core/key_backup_file.hpp"

namespace tamsel::core {

namespace {

constexpr json::FieldSpec kKdfFields[] = {
    {"algorithm", true}, {"salt", true}, {"memory_kib", true}, {"iterations", true}, {"parallelism", true},
};
constexpr json::RecordSpec kKdfSpec{"KdfParams", kKdfFields, 5};

constexpr json::FieldSpec kBackupFields[] = {
    {"format", true},         {"version", true},      {"work_id", true},    {"project_title", true},
    {"contributor_id", true}, {"display_name", true}, {"public_key", true}, {"key_created_at", true},
    {"backed_up_at", true},   {"kdf", true},          {"nonce", true},      {"ciphertext", true},
};
constexpr json::RecordSpec kBackupSpec{"KeyBackupFile", kBackupFields, 12};

}  // namespace

void KdfParams::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("algorithm");
  w.string(algorithm);
  w.key("salt");
  w.string(salt);
  w.key("memory_kib");
  w.u64(memory_kib);
  w.key("iterations");
  w.u64(iterations);
  w.key("parallelism");
  w.u64(parallelism);
  w.end_object();
}

bool KdfParams::read_json(json::Reader& r, KdfParams& out) {
  return r.read_record(kKdfSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.algorithm);
      case 1:
        return r.read_string(out.salt);
      case 2:
        return r.read_u32(out.memory_kib);
      case 3:
        return r.read_u32(out.iterations);
      default:
        return r.read_u32(out.parallelism);
    }
  });
}

void KeyBackupFile::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("format");
  w.string(format);
  w.key("version");
  w.u64(version);
  w.key("work_id");
  w.string(work_id);
  w.key("project_title");
  w.string(project_title);
  w.key("contributor_id");
  w.string(contributor_id);
  w.key("display_name");
  w.string(display_name);
  w.key("public_key");
  w.string(public_key);
  w.key("key_created_at");
  w.string(key_created_at);
  w.key("backed_up_at");
  w.string(backed_up_at);
  w.key("kdf");
  kdf.write_json(w);
  w.key("nonce");
  w.string(nonce);
  w.key("ciphertext");
  w.string(ciphertext);
  w.end_object();
}

bool KeyBackupFile::read_json(json::Reader& r, KeyBackupFile& out) {
  return r.read_record(kBackupSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(out.format);
      case 1:
        return r.read_u32(out.version);
      case 2:
        return r.read_string(out.work_id);
      case 3:
        return r.read_string(out.project_title);
      case 4:
        return r.read_string(out.contributor_id);
      case 5:
        return r.read_string(out.display_name);
      case 6:
        return r.read_string(out.public_key);
      case 7:
        return r.read_string(out.key_created_at);
      case 8:
        return r.read_string(out.backed_up_at);
      case 9:
        return KdfParams::read_json(r, out.kdf);
      case 10:
        return r.read_string(out.nonce);
      default:
        return r.read_string(out.ciphertext);
    }
  });
}

std::string KeyBackupFile::serialize() const {
  return json::write_text(*this, json::Style::Pretty);
}

Result<KeyBackupFile> KeyBackupFile::deserialize(std::string_view text) {
  return json::read_whole<KeyBackupFile>(text, read_json);
}

}  // namespace tamsel::core
