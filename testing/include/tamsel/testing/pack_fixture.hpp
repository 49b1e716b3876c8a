// A project history built in memory from real records and real signatures, with its content store
// in a temporary folder, for the evidence pack tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/content_reference.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::testing {

namespace fs = std::filesystem;

// Builds a version 4 UUID from two 64-bit draws. The literal 4 is the version digit, and 0x8000
// over 14 random bits makes the fourth group start with 8, 9, a or b. The buffer holds 36
// characters and the terminating null.
inline std::string random_uuid() {
  static std::mt19937_64 rng{std::random_device{}()};
  const auto a = rng();
  const auto b = rng();
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

// One file of a take: its kind, recorded path and content.
struct TakeFile {
  core::ContentType type;
  std::string local_path;
  std::string content;
  // When false, the reference still records hash and size, but no object is written and its
  // location is "local_only".
  bool keep_copy = true;
};

// Only file contents reach the disk; manifest and entries stay in memory, open to changes by a
// test. Contributors come first, since add_take looks them up by index.
class HandBuiltProject {
 public:
  explicit HandBuiltProject(std::optional<std::string> title = std::string("Late Night / Demo #2")) {
    manifest.schema_version = "0.2";
    manifest.work_id = random_uuid();
    manifest.title = std::move(title);
    manifest.created_at = "2025-01-02T10:00:00+01:00";
    objects = dir.path() / "history" / "objects";
    fs::create_directories(objects);
  }

  // Adds a contributor with a fresh key; returns its index.
  std::size_t add_contributor(const std::string& name) {
    auto generated = core::signing::generate_key();
    auto key = core::signing::key_from_secret(generated.secret_key.view());
    // An ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(key);
    core::Contributor c;
    c.contributor_id = random_uuid();
    c.display_name = name;
    c.public_key = generated.public_key;
    c.key_created_at = "2025-01-02T10:00:00+01:00";
    manifest.contributors.push_back(c);
    // Grows in step with manifest.contributors, so one index serves both lists.
    keys.push_back(std::move(key).value());
    return keys.size() - 1;
  }

  // Appends a signed take by contributor `who` with these files.
  const core::LedgerEntry& add_take(std::size_t who, const std::vector<TakeFile>& files) {
    core::LedgerEntry e;
    e.entry_id = random_uuid();
    e.contributor_id = manifest.contributors[who].contributor_id;
    // Counted before the entry is added: the first take has position 0 and no parent, while the
    // manifest's sequence becomes 1.
    e.causal_position = entries.size();
    if (!entries.empty()) e.parent_entry_hashes.push_back(entries.back().entry_hash);
    // Each take is one second later: entry 0 is at 14:07:00.5, entry 75 at 14:08:15.5. The minutes
    // stay below 60 for the first 3180 entries.
    e.timestamp_local =
        "2025-03-05T14:" + two(7 + entries.size() / 60) + ":" + two(entries.size() % 60) + ".5+01:00";
    e.event_type = core::EventType::ManualCheckpoint;
    e.daw_context = core::DawContext{std::string("Reaper"), "linux"};
    for (const auto& f : files) {
      core::ContentReference ref;
      ref.ref_id = random_uuid();
      ref.content_type = f.type;
      ref.sha256_hash = core::signing::sha256_hex(f.content);
      ref.byte_size = f.content.size();
      ref.storage.location = f.keep_copy ? "blob_store" : "local_only";
      ref.storage.local_path = f.local_path;
      // Objects are named by their hash, so files with equal content share one.
      if (f.keep_copy) tamsel::testing::write_file(objects / ref.sha256_hash, f.content);
      e.content_refs.push_back(ref);
    }
    e.notes = "take " + std::to_string(entries.size() + 1);
    // Signing comes after the last field is set, because the hash covers the entry's text.
    sign(e, who);
    entries.push_back(e);
    manifest.current_head_hash = e.entry_hash;
    manifest.current_sequence = entries.size();
    // The reference points into the vector, so a later add_take may invalidate it.
    return entries.back();
  }

  // Recomputes the hash and signature of an entry (after a deliberate change).
  void sign(core::LedgerEntry& e, std::size_t who) {
    // The signature is made over the new hash, so this order matters. Later entries' parent hashes
    // and the manifest's head are not updated.
    e.entry_hash = core::signing::sha256_hex(core::canonical_json::entry_signing_text(e));
    e.signature = core::signing::sign_hash(keys[who], e.entry_hash);
  }

  tamsel::testing::TempDir dir;
  fs::path objects;
  core::WorkManifest manifest;
  std::vector<core::LedgerEntry> entries;
  std::vector<core::signing::SigningKey> keys;

 private:
  static std::string two(std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }
};

}  // namespace tamsel::testing
