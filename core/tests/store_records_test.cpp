// The pointer file, the registry and the key backup file: their exact texts and reading rules.
#include <gtest/gtest.h>

#include "tamsel/core/key_backup_file.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"

namespace tamsel::core {
namespace {

// Gives the reader's error message, or "(read)" when the text was accepted. A case that should
// fail but reads well then shows up as a plain text mismatch.
template <typename T>
std::string fault(std::string_view text) {
  auto r = T::deserialize(text);
  return r.ok() ? std::string("(read)") : r.error().message;
}

// The whole text is compared, since this file lies in the user's folder and the warning is meant
// for people. It ends at the closing brace, without a newline.
TEST(ProjectPointer, WrittenExactlyWithTheFixedWarning) {
  const std::string text = ProjectPointer::for_work_id("15a8f658-ba45-42ee-a477-4c658db96a49").serialize();
  const std::string expected =
      "{\n  \"schema_version\": \"0.2\",\n  \"work_id\": \"15a8f658-ba45-42ee-a477-4c658db96a49\",\n"
      "  \"warning\": \"This file links this folder to its signed tamsel checkpoint history, which is stored "
      "centrally at ~/.tamsel/projects/<work_id>/ rather than in this folder. Do NOT delete, rename, or edit "
      "it, "
      "and make sure it's included in any backup or sync of this folder \xE2\x80\x94 without it, `tamsel` "
      "cannot "
      "find this project's history from here. Run `tamsel export --project <this folder> --output <file>` "
      "anytime to create a portable, independently verifiable copy of the full history that does not depend "
      "on "
      "this file or your home directory.\"\n}";
  EXPECT_EQ(text, expected);
  auto back = ProjectPointer::deserialize(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->work_id, "15a8f658-ba45-42ee-a477-4c658db96a49");
}

// Reading is looser than writing: fields may come in any order, unknown ones such as "note" are
// skipped, and neither the warning's text nor the schema_version is compared with what the writer
// puts there.
TEST(ProjectPointer, ReadingRules) {
  auto edited =
      ProjectPointer::deserialize(R"({"note":"mine","warning":"kurz","work_id":"","schema_version":"1.0"})");
  ASSERT_TRUE(edited.ok()) << edited.error().message;
  EXPECT_EQ(edited->work_id, "");
  EXPECT_EQ(edited->schema_version, "1.0");
  // A record may also be an array with its values in the order in which the fields are written:
  // schema_version, work_id, warning.
  auto positional = ProjectPointer::deserialize(R"(["0.2","w","x"])");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->work_id, "w");

  struct Case {
    std::string text;
    std::string fault;
  };
  // Columns count from 1 and name the last character read. A missing field is noticed at the
  // closing brace, column 38 of the third text, while a wrong type is reported at the end of the
  // value itself, which for null also happens to be column 38.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"schema_version\":\"0.2\",\"work_id\":\"w\",\"warning\":\"x\"}",
       "expected value at line 1 column 1"},
      {R"({"schema_version":"0.2","work_id":"w"})", "missing field `warning` at line 1 column 38"},
      {R"({"schema_version":"0.2","work_id":null,"warning":"x"})",
       "invalid type: null, expected a string at line 1 column 38"},
      {R"(["0.2","w"])",
       "invalid length 2, expected struct ProjectPointer with 3 elements at line 1 column 11"},
      {"[]", "invalid length 0, expected struct ProjectPointer with 3 elements at line 1 column 2"},
      {"1", "invalid type: integer `1`, expected struct ProjectPointer at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault<ProjectPointer>(c.text), c.fault) << c.text;
}

// A registry without projects is written with "[]" on one line. A missing title is written as null
// and not left out, so each written entry has the same four fields, and quotes inside a title are
// escaped.
TEST(Registry, WrittenExactly) {
  Registry reg = Registry::new_registry();
  EXPECT_EQ(reg.serialize(), "{\n  \"schema_version\": \"0.1\",\n  \"projects\": []\n}");
  reg.projects.push_back(RegistryEntry{"w1", "/home/u/Song", "Night \"Drive\"", "2026-01-01T10:00:00+01:00"});
  reg.projects.push_back(RegistryEntry{"w2", "/home/u/Other", std::nullopt, "2026-01-02T10:00:00+01:00"});
  const std::string text = reg.serialize();
  EXPECT_EQ(text, R"({
  "schema_version": "0.1",
  "projects": [
    {
      "work_id": "w1",
      "project_path": "/home/u/Song",
      "title": "Night \"Drive\"",
      "registered_at": "2026-01-01T10:00:00+01:00"
    },
    {
      "work_id": "w2",
      "project_path": "/home/u/Other",
      "title": null,
      "registered_at": "2026-01-02T10:00:00+01:00"
    }
  ]
})");
  auto back = Registry::deserialize(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, reg);
}

// The two entries say the same thing in different forms. The first is an object with shuffled
// fields, an unknown "pinned" and no title; the second is an array with null for the title. They
// must compare equal.
TEST(Registry, ReadingRules) {
  auto r = Registry::deserialize(
      R"({"projects":[{"registered_at":"t","project_path":"p","work_id":"w","pinned":true},["w","p",null,"t"]],)"
      R"("schema_version":"7"})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->schema_version, "7");
  ASSERT_EQ(r->projects.size(), 2u);
  EXPECT_FALSE(r->projects[0].title.has_value());
  EXPECT_EQ(r->projects[0], r->projects[1]);
  // Unknown fields are dropped on reading and not carried along, so writing a registry back
  // removes what this code does not know.
  EXPECT_EQ(r->serialize().find("pinned"), std::string::npos);

  struct Case {
    std::string text;
    std::string fault;
  };
  // Array forms fail differently by length. Too few values give "invalid length", as with 3 of 4
  // in an entry, while a value too many is "trailing characters" at that value, column 11 in the
  // text ending in ",1]". A repeated field is reported at the end of its second name, here column
  // 48.
  const Case cases[] = {
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"schema_version":"0.1","projects":[{"work_id":"w","project_path":"p"}]})",
       "missing field `registered_at` at line 1 column 70"},
      {R"({"projects":[]})", "missing field `schema_version` at line 1 column 15"},
      {R"({"schema_version":"0.1","projects":null})",
       "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"schema_version":"0.1","projects":[1]})",
       "invalid type: integer `1`, expected struct RegistryEntry at line 1 column 37"},
      {R"(["0.1"])", "invalid length 1, expected struct Registry with 2 elements at line 1 column 7"},
      {R"(["0.1",[["w","p","t"]]])",
       "invalid length 3, expected struct RegistryEntry with 4 elements at line 1 column 21"},
      {R"(["0.1",[],1])", "trailing characters at line 1 column 11"},
      {R"({"schema_version":"0.1","projects":[],"projects":[]})",
       "duplicate field `projects` at line 1 column 48"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault<Registry>(c.text), c.fault) << c.text;
}

const std::string kBackupText = R"({
  "format": "tamsel-key-backup",
  "version": 1,
  "work_id": "15a8f658-ba45-42ee-a477-4c658db96a49",
  "project_title": "Night Drive",
  "contributor_id": "fde623e2-2f92-4a6e-8e23-69287422eaac",
  "display_name": "Ada Q.",
  "public_key": "fgVReIQ5d7P8NR2/JYsMgdCjRkbqwsBW7/Co2eDwHPU=",
  "key_created_at": "2026-01-01T10:00:00+01:00",
  "backed_up_at": "2026-02-01T10:00:00+01:00",
  "kdf": {
    "algorithm": "argon2id",
    "salt": "YN61i9mlHbqH0oojpkxu8Q==",
    "memory_kib": 19456,
    "iterations": 2,
    "parallelism": 1
  },
  "nonce": "sChFHj8ynBMTYD4Zx11lJdr1kr/y/9yt",
  "ciphertext": "0ZvWAdF2mWiTjwv/yDaICHuP0wBddns0MktIZlyPucRxplCOIB/9eCbTAliNeduz9myTPQ1L1siHxPM8"
})";

// Reading and writing again must change no byte, so a backup file can be loaded and saved without
// altering it.
TEST(KeyBackupFile, RoundTripsByteForByte) {
  auto b = KeyBackupFile::deserialize(kBackupText);
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->format, KeyBackupFile::kFormat);
  EXPECT_EQ(b->kdf.memory_kib, 19456u);
  EXPECT_EQ(b->serialize(), kBackupText);

  auto positional = KeyBackupFile::deserialize(
      R"(["tamsel-key-backup",2,"w","t","c","d","pk","k","b",["argon2id","s",8,1,1],"n","ct"])");
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  // The reader takes version 2 as it stands. Whether a version is supported is not decided while
  // parsing, so a caller cannot infer it from a successful read.
  EXPECT_EQ(positional->version, 2u);
  EXPECT_EQ(positional->kdf.parallelism, 1u);
}

// The three edited copies each differ from the good text in one place, so the reported position
// can belong to that change alone.
TEST(KeyBackupFile, Refusals) {
  std::string no_nonce = kBackupText;
  const auto at = no_nonce.find("  \"nonce\"");
  no_nonce.erase(at, no_nonce.find('\n', at) - at + 1);
  std::string big_memory = kBackupText;
  // 4294967296 is 2 to the power of 32, one more than a u32 can hold. It must be refused and not
  // wrap round to 0.
  big_memory.replace(big_memory.find("19456"), 5, "4294967296");
  std::string fraction = kBackupText;
  // 2.0 equals a whole number but is written as a fraction, and the reader goes by the written
  // form.
  fraction.replace(fraction.find("\"iterations\": 2"), 15, "\"iterations\": 2.0");
  struct Case {
    std::string text;
    std::string fault;
  };
  // The short objects lack nearly all fields, yet the error names the bad value: values are
  // checked as they are read, and missing fields are looked for at the closing brace. The kdf
  // record follows the same array rule with its own length, so 4 of 5 values fail inside it.
  const Case cases[] = {
      {no_nonce, "missing field `nonce` at line 19 column 1"},
      {big_memory, "invalid value: integer `4294967296`, expected u32 at line 14 column 28"},
      {fraction, "invalid type: floating point `2.0`, expected u32 at line 15 column 21"},
      {R"({"kdf":["argon2id","s",8,1]})",
       "invalid length 4, expected struct KdfParams with 5 elements at line 1 column 27"},
      {R"({"kdf":"argon2id"})",
       "invalid type: string \"argon2id\", expected struct KdfParams at line 1 column 17"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"format":null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"(["tamsel-key-backup"])",
       "invalid length 1, expected struct KeyBackupFile with 12 elements at line 1 column 21"},
      {kBackupText + "\n}", "trailing characters at line 21 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault<KeyBackupFile>(c.text), c.fault) << c.text;
}

}  // namespace
}  // namespace tamsel::core
