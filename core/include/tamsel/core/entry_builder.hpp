// The one writer of ledger entries: builds, hashes, signs and appends an entry under the ledger
// lock, then moves the manifest's head.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::core {

// What a caller wants recorded; the append adds identity, position, parent, time, hash and
// signature.
struct EntryDraft {
  EventType event_type = EventType::SessionSave;
  std::vector<ContentReference> content_refs;
  std::optional<DawContext> daw_context;
  std::optional<std::string> notes;
  std::optional<KeyRotation> key_rotation;
  std::optional<IdentityRecovery> identity_recovery;
};

namespace entry_builder {

// Appends one entry to the project's ledger, signed by `key` as `contributor_id`, at the time `clock`
// shows.
//
// Under the ledger lock: reads the whole ledger (refusing an unrepaired torn tail), gives the entry
// position n, the last entry's hash as parent and a time never earlier than the last entry's,
// hashes and signs it, appends it as one line with one write and flushes it to the disk (a last
// line lacking its line feed gets one first). Then it re-reads manifest.json, adds the contributors
// of `manifest` that the file lacks, sets the head to the new entry, writes the file whole and hands
// that record back in `manifest` (also when writing it fails), so that a caller holding an older
// manifest never erases what another process wrote meanwhile.
//
// When `signer_chosen_from` is given (the ids of the contributors the signer was chosen from, in
// manifest order), the append is refused with kContributorsChanged, before anything is written, if
// manifest.json, read under the lock, lists other contributors: a key rotation or an identity
// recovery landed since, and the caller must look the signing key up again.
//
// Errors: "failed to acquire the ledger lock for {} (another tamsel process may be checkpointing
// this project)", "failed to read {}", "ledger has an unrepaired trailing incomplete line; this
// should have been handled before appending", kContributorsChanged, "failed to sign ledger entry",
// "failed to append to {}", "failed to update {}".
[[nodiscard]] Result<LedgerEntry> append_entry(const ProjectPaths& paths, WorkManifest& manifest,
                                               std::string_view contributor_id,
                                               const signing::SigningKey& key, EntryDraft draft,
                                               const std::vector<std::string>* signer_chosen_from = nullptr,
                                               const Clock& clock = system_clock());

inline constexpr std::string_view kContributorsChanged =
    "this project's signing identities changed while the entry was being prepared (a key rotation or an "
    "identity recovery)";

// The contributor ids of a manifest, in its order.
[[nodiscard]] std::vector<std::string> contributor_ids(const WorkManifest& manifest);

}  // namespace entry_builder
}  // namespace tamsel::core
