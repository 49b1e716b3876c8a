// Checks every case of every vector file in the folder named by TAMSEL_VECTORS (default: the shared
// vectors beside the repository). A file that no check knows fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/key_backup.hpp"
#include "tamsel/core/key_backup_file.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/signing.hpp"

namespace tamsel::core {
namespace {

namespace fs = std::filesystem;

// An empty TAMSEL_VECTORS counts as unset. The fallback starts from TAMSEL_SOURCE_DIR, so the
// working directory of the run has no say unless that macro is itself relative: with /w/repo it
// gives /w/repo/../shared/vectors.
fs::path vectors_dir() {
  if (const char* env = std::getenv("TAMSEL_VECTORS"); env != nullptr && *env != '\0') return env;
  return fs::path(TAMSEL_SOURCE_DIR) / ".." / "shared" / "vectors";
}

// Reads in binary mode so that the parser gets the bytes as stored, with no line-ending
// translation. Text that does not parse is recorded as a failure and yields a default Value, so
// the caller still has to check what it got.
json::Value load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  if (!v.ok()) {
    ADD_FAILURE() << file << ": " << v.error().message;
    return {};
  }
  return std::move(v).value();
}

// Returns the first member with this key, or null if there is none. The pointer leads into obj and
// must not outlive it.
const json::Value* member(const json::Value& obj, std::string_view key) {
  for (const auto& [k, v] : obj.object) {
    if (k == key) return &v;
  }
  return nullptr;
}

// A fatal ASSERT needs a function returning void, so a missing or non-text member is recorded with
// ADD_FAILURE and read as empty text. The case goes on, but the test has already failed.
std::string text_of(const json::Value& c, std::string_view key) {
  const json::Value* v = member(c, key);
  if (v == nullptr || v->kind != json::Value::Kind::String) {
    ADD_FAILURE() << "case lacks the text member " << key;
    return {};
  }
  return v->string;
}

// Used only to label failures, so a case without a name is no failure in itself.
std::string case_name(const json::Value& c) {
  const json::Value* n = member(c, "name");
  return n != nullptr ? n->string : std::string("(unnamed)");
}

void check_canonical(const json::Value& c) {
  auto got = canonical_json::canonicalize(text_of(c, "input"));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, text_of(c, "canonical"));
}

void check_entry(const json::Value& c) {
  const std::string line = text_of(c, "line");
  auto entry = LedgerEntry::deserialize(line);
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  // The round trip must give back the exact input line, not just an equivalent entry.
  EXPECT_EQ(entry->serialize(), line);
  EXPECT_EQ(canonical_json::entry_signing_text(*entry), text_of(c, "canonical"));

  // Entry hash, signature by the secret key (Ed25519 is deterministic), verification by the
  // public key.
  const std::string hash = text_of(c, "entry_hash");
  const std::string signature = text_of(c, "signature");
  auto recomputed = signing::entry_hash(*entry);
  ASSERT_TRUE(recomputed.ok()) << recomputed.error().fmt();
  EXPECT_EQ(*recomputed, hash);
  // The hash stored in the line is compared as well as the recomputed one, since either could
  // differ from the vector alone.
  EXPECT_EQ(entry->entry_hash, hash);
  EXPECT_EQ(entry->signature, signature);
  auto key = signing::key_from_secret(text_of(c, "secret_key"));
  ASSERT_TRUE(key.ok()) << key.error().fmt();
  EXPECT_EQ(key->public_key_text(), text_of(c, "public_key"));
  EXPECT_EQ(signing::sign_hash(*key, hash), signature);
  auto verifier = signing::verifying_key(text_of(c, "public_key"));
  ASSERT_TRUE(verifier.ok()) << verifier.error().fmt();
  EXPECT_TRUE(signing::verify_hash(*verifier, hash, signature));
}

void check_pack(const json::Value& c) {
  const json::Value* files = member(c, "files");
  ASSERT_TRUE(files != nullptr && files->kind == json::Value::Kind::Array) << "case lacks its files";
  std::vector<PackFileDigest> list;
  for (const auto& pair : files->array) {
    // The size is tested before the elements are indexed; && stops at the first part that fails.
    ASSERT_TRUE(pair.kind == json::Value::Kind::Array && pair.array.size() == 2 &&
                pair.array[0].kind == json::Value::Kind::String &&
                pair.array[1].kind == json::Value::Kind::String)
        << "a file is not a [name, hash] pair";
    list.push_back({pair.array[0].string, pair.array[1].string});
  }
  auto key = signing::key_from_secret(text_of(c, "secret_key"));
  ASSERT_TRUE(key.ok()) << key.error().fmt();
  EXPECT_EQ(key->public_key_text(), text_of(c, "public_key"));
  const auto packed = signing::sign_pack(list, *key);
  EXPECT_EQ(packed.digest, text_of(c, "digest"));
  EXPECT_EQ(packed.signature, text_of(c, "signature"));
  auto verifier = signing::verifying_key(text_of(c, "public_key"));
  ASSERT_TRUE(verifier.ok()) << verifier.error().fmt();
  // Verifies the vector's own digest and signature rather than those just produced, so this check
  // does not depend on the outcome of sign_pack.
  EXPECT_TRUE(signing::verify_hash(*verifier, text_of(c, "digest"), text_of(c, "signature")));
}

// Opens the backup with the passphrase: either the secret key text or the exact error text.
void check_backup(const json::Value& c) {
  const json::Value* secret = member(c, "secret_key");
  const json::Value* error = member(c, "error");
  // Comparing the two presence flags rejects both bad shapes: both present is true != true,
  // neither is false != false.
  ASSERT_TRUE((secret != nullptr) != (error != nullptr))
      << "a case needs exactly one of secret_key and error";
  auto backup = KeyBackupFile::deserialize(text_of(c, "backup"));
  // An expected error may arise while parsing or while opening. A parse failure ends the case
  // here, and is accepted only if the case names an error with that message.
  if (!backup.ok()) {
    ASSERT_NE(error, nullptr) << "the backup does not parse: " << backup.error().message;
    EXPECT_EQ(backup.error().message, error->string);
    return;
  }
  auto opened = key_backup::open_backup(*backup, text_of(c, "passphrase"));
  if (secret != nullptr) {
    ASSERT_TRUE(opened.ok()) << opened.error().fmt();
    EXPECT_EQ(opened->view(), text_of(c, "secret_key"));
    // The opened key is the one the file names.
    auto key = signing::key_from_secret(opened->view());
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->public_key_text(), backup->public_key);
  } else {
    ASSERT_FALSE(opened.ok()) << "the backup opened";
    EXPECT_EQ(opened.error().fmt(), text_of(c, "error"));
  }
}

using CaseCheck = std::function<void(const json::Value&)>;

// Vector file -> the check of one of its cases.
const std::map<std::string, CaseCheck>& case_checks() {
  // Built once, on the first call. Every call returns the same map, which lets the caller compare
  // an iterator from one call with end() from another.
  static const std::map<std::string, CaseCheck> checks = {
      {"canonical.json", check_canonical},
      {"entries.json", check_entry},
      {"pack_digests.json", check_pack},
      {"key_backups.json", check_backup},
  };
  return checks;
}

TEST(Vectors, EveryCaseOfEveryFile) {
  const fs::path dir = vectors_dir();
  ASSERT_TRUE(fs::is_directory(dir)) << "no vector folder at " << dir;
  std::size_t files = 0;
  for (const auto& item : fs::directory_iterator(dir)) {
    if (item.path().extension() != ".json") continue;
    const std::string name = item.path().filename().string();
    const auto check = case_checks().find(name);
    if (check == case_checks().end()) {
      ADD_FAILURE() << "no check for vector file " << name;
      continue;
    }
    // Counted before loading, so a known file that fails to parse still counts as found and is
    // reported by its own failure.
    ++files;
    const json::Value doc = load(item.path());
    const json::Value* cases = member(doc, "cases");
    // A fatal failure here ends the whole test, leaving the remaining files unchecked, whereas one
    // inside a check returns from that check alone and the next case still runs.
    ASSERT_TRUE(cases != nullptr && cases->kind == json::Value::Kind::Array) << name << " has no cases";
    // Without this, a file with an empty list would pass with nothing checked.
    EXPECT_FALSE(cases->array.empty()) << name;
    for (const auto& c : cases->array) {
      // Lasts for one iteration and adds the file and case name to each failure raised inside the
      // check.
      SCOPED_TRACE(name + ": " + case_name(c));
      check->second(c);
    }
  }
  // The loop does nothing in a folder without vector files, so the count is what makes such a run
  // fail.
  EXPECT_GT(files, 0u) << "no vector file checked in " << dir;
}

}  // namespace
}  // namespace tamsel::core
