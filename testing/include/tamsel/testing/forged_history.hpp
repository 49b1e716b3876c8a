// Forged histories, as someone with write access to the store but without the session's key could
// make them, for the tests that nothing is ever signed on top of one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::testing {

// A second key, the forger's, never stored in any keyring.
struct ForgerKey {
  std::string id = core::uuid::new_v4();
  std::string public_key;
  std::optional<core::signing::SigningKey> key;

  ForgerKey() {
    auto generated = core::signing::generate_key();
    public_key = generated.public_key;
    key.emplace(core::signing::key_from_secret(generated.secret_key.view()).value());
  }
  [[nodiscard]] core::Contributor contributor() const {
    return core::Contributor{id,           "Mallory",   public_key, "2026-02-01T10:00:00+01:00",
                             std::nullopt, std::nullopt};
  }
};

// A forgery of a session's history: what it does to the ledger and the manifest, and what the chain
// check then says of it (the chain check's words, without the "the signed history in ..." before
// them), from the forged entries.
struct Forgery {
  const char* what;
  // Changes the committed entries and the manifest; the ledger is then written from the entries and
  // the manifest's head moved to the last of them.
  std::function<void(std::vector<core::LedgerEntry>&, core::WorkManifest&, const ForgerKey&)> forge;
  std::function<std::string(const std::vector<core::LedgerEntry>&, const ForgerKey&)> words;
};

// Entry #1 edited (its notes) and its hash recomputed, every later entry relinked and rehashed; no
// signature made again. Needs at least two entries.
inline Forgery edited_and_relinked() {
  return {"entry #1 edited, its hash recomputed and the later entries relinked",
          [](std::vector<core::LedgerEntry>& e, core::WorkManifest&, const ForgerKey&) {
            e[1].notes = "edited by a forger";
            for (std::size_t i = 1; i < e.size(); ++i) {
              if (i > 1) e[i].parent_entry_hashes = {e[i - 1].entry_hash};
              e[i].entry_hash = core::signing::entry_hash(e[i]).value();
            }
          },
          [](const std::vector<core::LedgerEntry>& e, const ForgerKey&) {
            return "entry #1 (" + e[1].entry_id + "): signature does not verify: signature error";
          }};
}

// An entry signed by the forger's key, added to manifest.json as a contributor but never introduced
// in the ledger, chained on top of the last entry.
inline Forgery signed_by_a_contributor_never_introduced() {
  return {"an entry by a contributor added to manifest.json but never introduced",
          [](std::vector<core::LedgerEntry>& e, core::WorkManifest& m, const ForgerKey& k) {
            m.contributors.push_back(k.contributor());
            core::LedgerEntry f = e.back();
            f.entry_id = core::uuid::new_v4();
            f.contributor_id = k.id;
            f.causal_position = e.size();
            f.parent_entry_hashes = {e.back().entry_hash};
            f.notes = "signed by a forger";
            f.entry_hash = core::signing::entry_hash(f).value();
            f.signature = core::signing::sign_hash(*k.key, f.entry_hash);
            e.push_back(std::move(f));
          },
          [](const std::vector<core::LedgerEntry>& e, const ForgerKey& k) {
            return "entry #" + std::to_string(e.size() - 1) + " (" + e.back().entry_id +
                   "): contributor_id " + k.id +
                   " was never legitimately introduced in this chain (not the bootstrap contributor, and "
                   "not named by a prior verified key-rotation entry)";
          }};
}

// Applies `forgery` to the history of `paths` (the ledger rewritten whole, the manifest's head moved)
// and returns the chain check's words for it.
inline std::string forge_history(const core::ProjectPaths& paths, const Forgery& forgery,
                                 const ForgerKey& key) {
  std::vector<core::LedgerEntry> entries = core::store::read_ledger(paths.ledger_path).value().entries;
  core::WorkManifest manifest = core::store::load_manifest(paths.manifest_path).value();
  forgery.forge(entries, manifest, key);
  std::string text;
  for (const auto& e : entries) text += e.serialize() + "\n";
  write_file(paths.ledger_path, text);
  manifest.current_sequence = entries.size();
  manifest.current_head_hash = entries.back().entry_hash;
  if (!core::store::write_manifest(paths.manifest_path, manifest).ok()) return "(manifest not written)";
  return forgery.words(entries, key);
}

}  // namespace tamsel::testing
