// A project made directly through the store's writers, without the credential store, for tests of
// opening, appending and repairing.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tamsel/core/config.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core::testing {

struct TestProject {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir sessions;
  std::filesystem::path folder;
  ProjectPaths paths;
  WorkManifest manifest;
  std::string contributor_id;
  std::string secret_key;
  std::optional<signing::SigningKey> key;
  KnownLedgers known;  // what this project's appends know of its ledger

  TestProject() {
    folder = sessions / "My Song";
    std::filesystem::create_directories(folder);
    const std::string work_id = uuid::new_v4();
    paths = store::project_paths(folder, work_id).value();
    std::filesystem::create_directories(paths.history_dir);
    auto generated = signing::generate_key();
    secret_key = std::string(generated.secret_key.view());
    auto k = signing::key_from_secret(secret_key);
    EXPECT_TRUE(k.ok());
    key.emplace(std::move(*k));
    contributor_id = uuid::new_v4();
    const std::string now = timestamp::now_rfc3339();
    manifest = WorkManifest{
        "0.2",
        work_id,
        "My Song",
        now,
        {Contributor{contributor_id, "Ada", generated.public_key, now, std::nullopt, std::nullopt}},
        std::nullopt,
        0};
    EXPECT_TRUE(store::write_manifest(paths.manifest_path, manifest).ok());
    EXPECT_TRUE(ProjectConfig::default_config().write_file(paths.config_path).ok());
    EXPECT_TRUE(fsutil::touch_file(paths.ledger_path).ok());
    EXPECT_TRUE(pointer::write_pointer(paths.pointer_path, work_id).ok());
  }

  // Hashes and signs `entry` again with the project's key, as if it had been written so.
  void reseal(LedgerEntry& entry) const {
    entry.entry_hash = signing::entry_hash(entry).value();
    entry.signature = signing::sign_hash(*key, entry.entry_hash);
  }

  // Replaces the ledger with `entries` and makes manifest.json name the last of them as its head.
  void rewrite(const std::vector<LedgerEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += e.serialize() + "\n";
    tamsel::testing::write_file(paths.ledger_path, text);
    manifest.current_sequence = entries.size();
    manifest.current_head_hash =
        entries.empty() ? std::nullopt : std::optional<std::string>(entries.back().entry_hash);
    EXPECT_TRUE(store::write_manifest(paths.manifest_path, manifest).ok());
  }

  // Appends one entry with the project's key and its own manifest copy, at the time `clock` shows.
  Result<LedgerEntry> append(std::optional<std::string> notes = std::nullopt,
                             const Clock& clock = system_clock()) {
    EntryDraft draft;
    draft.event_type = EventType::ManualCheckpoint;
    draft.notes = std::move(notes);
    return entry_builder::append_entry(known, paths, manifest, contributor_id, *key, std::move(draft),
                                       nullptr, clock);
  }
};

}  // namespace tamsel::core::testing
