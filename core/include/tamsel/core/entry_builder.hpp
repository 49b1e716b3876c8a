// The one writer of ledger entries: builds, hashes, signs and appends an entry under the ledger
// lock, then moves the manifest's head.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/known_ledgers.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::core {

// What a caller wants recorded: an entry whose content the caller fills in (event type, content
// references, DAW context, notes, key rotation, identity recovery, ...). The append sets its
// identity, position, parent, time, hash and signature, whatever the draft held there, and keeps
// every other field as given.
using EntryDraft = LedgerEntry;

namespace entry_builder {

// An entry as committed: appended to the ledger and flushed to the disk.
struct Appended {
  LedgerEntry entry;
  // Set when manifest.json could not be brought forward afterwards ("failed to update {}" over the
  // cause): the entry stands, the manifest still names the entry before it as its head, and the
  // next append brings it forward.
  std::optional<Error> manifest_not_updated;
};

// Appends one entry to the project's ledger, signed by `key` as `contributor_id`, at the time `clock`
// shows.
//
// Under the ledger lock it first makes sure the entry goes on top of a sound history: one the chain
// check (verify::ChainCheck, verify_chain's walk) accepts against the contributors manifest.json
// will list after the append (positions, links, payloads, who may sign, keys, hashes and signatures,
// recovery breaks), and manifest.json's head against the ledger. The first time an append through
// `known` goes to a ledger, and whenever the file changed since an append through `known` last wrote
// or checked it (its identity, size, modification or change time), it checks the whole ledger,
// reading it in chunks and checking each on every core, so that entries other writers appended are
// checked before anything goes on top of them; otherwise (only appends through `known` since) it
// reads only the ledger's end and checks that its last line is the one it wrote, byte for byte (else,
// read as an entry, that its hash is still right), and that the manifest records
// the signers' keys as they were when checked. The program that appends holds one `known` for all
// its appends. A manifest whose head is an earlier entry of the ledger (a crash between
// the two writes) is brought forward; a manifest that counts entries the ledger does not hold, or
// whose head is not the entry at its position, is refused with damaged_history, and so is any problem
// the chain check finds, in its words ("entry #1 (<id>): signature does not verify: signature
// error"). A torn tail is refused ("ledger has an unrepaired trailing incomplete line; ...")
// unless the manifest counts it, which is damaged_history again. Nothing is written when it refuses.
//
// It then gives the entry position n, the last entry's hash as parent and a time never earlier than
// the last entry's, hashes and signs it, appends it as one line with one write (a last line lacking
// its line feed gets one first) and flushes it to the disk. The manifest it brings forward is the
// file as read under the lock with the contributors of `manifest` that the file lacks added and the
// head set to the new entry; it is written and flushed under a temporary name while the line is,
// renamed over manifest.json once the line is on the disk, and handed back in `manifest` (also when
// writing it fails), so that a caller holding an older manifest never erases what another process
// wrote meanwhile. `draft` is moved from only once the entry is built: a refusal leaves it whole.
//
// When `signer_chosen_from` is given (the ids of the contributors the signer was chosen from, in
// manifest order), the append is refused with kContributorsChanged, before anything is written, if
// manifest.json, read under the lock, lists other contributors: a key rotation or an identity
// recovery landed since, and the caller must look the signing key up again.
//
// Errors: "failed to acquire the ledger lock for {} (another tamsel process may be checkpointing
// this project)", "failed to read {}", damaged_history, "ledger has an unrepaired trailing
// incomplete line; this should have been handled before appending", kContributorsChanged, "failed to
// sign ledger entry", "failed to append to {}". A manifest that could not be written afterwards is no
// error here: see Appended.
[[nodiscard]] Result<Appended> append(KnownLedgers& known, const ProjectPaths& paths, WorkManifest& manifest,
                                      std::string_view contributor_id, const signing::SigningKey& key,
                                      EntryDraft&& draft,
                                      const std::vector<std::string>* signer_chosen_from = nullptr,
                                      const Clock& clock = system_clock());

// The same, with a manifest that could not be written as the error ("failed to update {}"), for the
// callers that must not go on without it (a key rotation's new contributor lives in the manifest).
[[nodiscard]] Result<LedgerEntry> append_entry(KnownLedgers& known, const ProjectPaths& paths,
                                               WorkManifest& manifest, std::string_view contributor_id,
                                               const signing::SigningKey& key, EntryDraft draft,
                                               const std::vector<std::string>* signer_chosen_from = nullptr,
                                               const Clock& clock = system_clock());

// The text of that refusal; its code is ErrorCode::ContributorsChanged.
inline constexpr std::string_view kContributorsChanged =
    "this project's signing identities changed while the entry was being prepared (a key rotation or an "
    "identity recovery)";

// The contributor ids of a manifest, in its order.
[[nodiscard]] std::vector<std::string> contributor_ids(const WorkManifest& manifest);

}  // namespace entry_builder
}  // namespace tamsel::core
