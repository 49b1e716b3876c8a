// Checks every case of every vector file in the folder named by TAMSEL_VECTORS (default: the shared
// vectors beside the repository). A file that no check knows fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/ledger_entry.hpp"

namespace tamsel::core {
namespace {

namespace fs = std::filesystem;

fs::path vectors_dir() {
  if (const char* env = std::getenv("TAMSEL_VECTORS"); env != nullptr && *env != '\0') return env;
  return fs::path(TAMSEL_SOURCE_DIR) / ".." / "shared" / "vectors";
}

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

const json::Value* member(const json::Value& obj, std::string_view key) {
  for (const auto& [k, v] : obj.object) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string text_of(const json::Value& c, std::string_view key) {
  const json::Value* v = member(c, key);
  if (v == nullptr || v->kind != json::Value::Kind::String) {
    ADD_FAILURE() << "case lacks the text member " << key;
    return {};
  }
  return v->string;
}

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
  EXPECT_EQ(entry->serialize(), line);
  EXPECT_EQ(canonical_json::entry_signing_text(*entry), text_of(c, "canonical"));
  // The case's entry_hash, signature and keys are checked by the signing module's vector checks.
}

using CaseCheck = std::function<void(const json::Value&)>;

// Vector file -> the check of one of its cases.
const std::map<std::string, CaseCheck>& case_checks() {
  static const std::map<std::string, CaseCheck> checks = {
      {"canonical.json", check_canonical},
      {"entries.json", check_entry},
  };
  return checks;
}

// Files whose checks the signing module adds (pack digests, key backups). Until then they are
// listed here so that the run stays green; any other unknown file fails.
const std::set<std::string>& awaiting_signing_checks() {
  static const std::set<std::string> files = {"pack_digests.json", "key_backups.json"};
  return files;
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
      if (awaiting_signing_checks().count(name) == 0) ADD_FAILURE() << "no check for vector file " << name;
      continue;
    }
    ++files;
    const json::Value doc = load(item.path());
    const json::Value* cases = member(doc, "cases");
    ASSERT_TRUE(cases != nullptr && cases->kind == json::Value::Kind::Array) << name << " has no cases";
    EXPECT_FALSE(cases->array.empty()) << name;
    for (const auto& c : cases->array) {
      SCOPED_TRACE(name + ": " + case_name(c));
      check->second(c);
    }
  }
  EXPECT_GT(files, 0u) << "no vector file checked in " << dir;
}

}  // namespace
}  // namespace tamsel::core
