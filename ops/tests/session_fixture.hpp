// Real sessions for the operation tests: a temporary store root, session folders made by the
// store's own initialisation (keys in the test keyring), and entries appended through the real
// ledger append.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/ops/keys/signing.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops::testing {

namespace fs = std::filesystem;
using tamsel::testing::keyring;
using tamsel::testing::known_ledgers;

// The keyring and ledger cache of this test program, as the operations take them.
inline Signing signing() {
  return {keyring(), known_ledgers()};
}

// Makes `folder` a session (creating it) and returns its outcome; fails the test on error.
inline core::InitOutcome make_session(const fs::path& folder, std::optional<std::string> title = std::nullopt,
                                      bool store_blobs = false, const std::string& name = "Ada") {
  fs::create_directories(folder);
  auto made = core::store::init_project(keyring(), folder, name, std::move(title), store_blobs);
  if (!made.ok()) {
    ADD_FAILURE() << "init_project: " << made.error().chain();
    return {};
  }
  return std::move(made).value();
}

inline core::OpenedProject open(const fs::path& folder) {
  auto p = core::store::open_project(folder);
  if (!p.ok()) {
    ADD_FAILURE() << "open_project: " << p.error().chain();
    return {};
  }
  return std::move(p).value();
}

// Appends one manual entry signed by the session's working key; returns it.
inline core::LedgerEntry sign_entry(const fs::path& folder, std::vector<core::ContentReference> refs = {},
                                    std::optional<std::string> notes = std::nullopt) {
  core::OpenedProject project = open(folder);
  auto identity = core::keystore::find_signing_key(keyring(), project.manifest.contributors, project.entries);
  if (!identity.ok()) {
    ADD_FAILURE() << "find_signing_key: " << identity.error().chain();
    return {};
  }
  auto key = core::signing::key_from_secret(identity->secret_key.view());
  if (!key.ok()) {
    ADD_FAILURE() << "key_from_secret";
    return {};
  }
  core::EntryDraft draft;
  draft.event_type = core::EventType::ManualCheckpoint;
  draft.content_refs = std::move(refs);
  draft.notes = std::move(notes);
  auto entry =
      core::entry_builder::append_entry(known_ledgers(), project.paths, project.manifest,
                                        identity->contributor.contributor_id, *key, std::move(draft));
  if (!entry.ok()) {
    ADD_FAILURE() << "append_entry: " << entry.error().chain();
    return {};
  }
  return std::move(entry).value();
}

// Collects the warning lines an operation reports.
struct Warnings {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

}  // namespace tamsel::ops::testing
