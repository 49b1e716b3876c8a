/*
 * Gives a session a new signing identity, either authorized by the old key or, when no old key can
 * be found, openly recorded as a break in continuity. Both paths open the session, repair a torn
 * ledger tail, store a fresh key, add its contributor to the manifest in memory and append one
 * ledger entry. They differ in who signs: a rotation is signed by the old key, a recovery by the
 * new one. The key checks at the end tell whether the session can be signed on this device,
 * without keeping the secret they find.
 */
#include "tamsel/ops/keys/key_rotation.hpp"

#include <vector>

#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/session/ledger_repair.hpp"
#include "tamsel/ops/session/stop_tracking.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

// Counts UTF-8 sequences rather than bytes, so a character is never cut in half; a byte that
// starts no valid sequence counts as one. For "né1" and a count of 2, i goes from 0 to 1 to 3,
// giving the three bytes of "né". A shorter text comes back whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const std::size_t len = core::utf8::valid_sequence_length(text, i);
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

namespace {

// Still carries the secret after it has been stored; each caller clears it as soon as it no longer
// needs it.
struct NewIdentity {
  std::string contributor_id;
  core::SecretText secret_key;
  std::string public_key;
};

// A fresh key stored in the credential store under a fresh contributor id.
Result<NewIdentity> make_and_store_key(core::CredentialStore& credentials) {
  core::signing::GeneratedKey key = core::signing::generate_key();
  NewIdentity out{core::uuid::new_v4(), std::move(key.secret_key), std::move(key.public_key)};
  // The key is stored before any entry names it, so a store that refuses it ends the operation
  // with the ledger untouched.
  if (Status stored = core::keystore::store_key(credentials, out.contributor_id, out.secret_key.view());
      !stored.ok()) {
    return std::move(stored).context("failed to store new private key in OS secure storage").error();
  }
  return out;
}

}  // namespace

Result<HeadlineDetail> move_to_new_machine(Signing signing, const fs::path& folder,
                                           const std::optional<std::string>& device_label,
                                           bool remove_old_key,
                                           const std::function<void(const std::string&)>& warn,
                                           const core::Clock& clock) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  TAMSEL_TRY(repair_torn_tail(project));

  TAMSEL_TRY_ASSIGN(old, core::keystore::find_signing_key(signing.credentials, project.manifest.contributors,
                                                          project.entries));
  // The old key is decoded before a new one is made, so an unusable old key fails here with
  // nothing added to the credential store.
  TAMSEL_TRY_ASSIGN(old_key,
                    Result<core::signing::SigningKey>(core::signing::key_from_secret(old.secret_key.view())));
  old.secret_key.clear();

  TAMSEL_TRY_ASSIGN(fresh, make_and_store_key(signing.credentials));
  fresh.secret_key.clear();  // only the credential store keeps it; the rotation is signed by the old key

  core::Contributor added;
  added.contributor_id = fresh.contributor_id;
  // The display name carries over: the new contributor differs in id, key, creation date and
  // device label.
  added.display_name = old.contributor.display_name;
  added.public_key = fresh.public_key;
  added.key_created_at = core::timestamp::format_rfc3339(clock.now());
  added.device_label = device_label;
  project.manifest.contributors.push_back(std::move(added));

  core::EntryDraft draft;
  draft.event_type = core::EventType::KeyRotation;
  draft.daw_context.reset();
  draft.key_rotation = core::KeyRotation{fresh.contributor_id};
  // The entry names the new contributor but is signed under the old one's id with the old key,
  // which is what ties the new identity to the history before it.
  TAMSEL_TRY_ASSIGN(entry, core::entry_builder::append_entry(signing.ledgers, project.paths, project.manifest,
                                                             old.contributor.contributor_id, old_key,
                                                             std::move(draft), nullptr, clock));

  std::string detail = "New signing identity " + first_chars(fresh.contributor_id, 8) +
                       " authorized by the previous one, " + first_chars(old.contributor.contributor_id, 8) +
                       " (entry " + first_chars(entry.entry_hash, 12) + ").";
  // Deletion comes only after the entry is appended: had the append failed, the old key would
  // still be needed to sign. If the deletion itself fails, the rotation stands and the user is
  // warned.
  if (remove_old_key) {
    Status deleted = core::keystore::delete_key(signing.credentials, old.contributor.contributor_id);
    if (deleted.ok()) {
      detail += ", old key removed from OS secure storage";
    } else {
      warn("WARNING: failed to delete the old key for contributor " + old.contributor.display_name + " (" +
           old.contributor.contributor_id + ") from OS secure storage: " + deleted.error().chain() +
           " (you may need to remove it manually)");
    }
  }
  return HeadlineDetail{"Switched to a new signing device.", std::move(detail)};
}

Result<HeadlineDetail> start_new_identity(Signing signing, const fs::path& folder,
                                          const std::string& display_name, const core::Clock& clock) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  TAMSEL_TRY(repair_torn_tail(project));

  // A recovery is refused while a working key exists, since a rotation can then prove the
  // continuity that a recovery gives up. The contributor is copied out for the message and the
  // secret wiped before returning.
  if (auto working = core::keystore::find_signing_key(signing.credentials, project.manifest.contributors,
                                                      project.entries);
      working.ok()) {
    const core::Contributor who = working->contributor;
    working->secret_key.clear();
    return Error(
        "a signing key is already available for this project (contributor " + who.display_name + ", " +
        who.contributor_id +
        ") — recover-identity is only for when every recorded contributor's key is truly "
        "unrecoverable. Use `tamsel rotate-key` instead, which can prove continuity with the working "
        "key.");
  }

  // Collected before the new contributor is added below; otherwise the new id would be listed
  // among the lost ones.
  std::vector<std::string> lost;
  lost.reserve(project.manifest.contributors.size());
  for (const auto& c : project.manifest.contributors) lost.push_back(c.contributor_id);

  TAMSEL_TRY_ASSIGN(fresh, make_and_store_key(signing.credentials));

  core::Contributor added;
  added.contributor_id = fresh.contributor_id;
  added.display_name = display_name;
  added.public_key = fresh.public_key;
  added.key_created_at = core::timestamp::format_rfc3339(clock.now());
  project.manifest.contributors.push_back(std::move(added));

  // No earlier key is available to vouch for the new one, so the recovery entry is signed by the
  // new key itself.
  TAMSEL_TRY_ASSIGN(
      new_key, Result<core::signing::SigningKey>(core::signing::key_from_secret(fresh.secret_key.view())));
  fresh.secret_key.clear();

  // Ids "a" and "b" become "a, b". This has to be built before `lost` is moved into the entry
  // further down.
  std::string joined;
  for (const auto& id : lost) {
    if (!joined.empty()) joined += ", ";
    joined += id;
  }

  core::EntryDraft draft;
  draft.event_type = core::EventType::IdentityRecovery;
  draft.notes = "Identity recovery: no cryptographic continuity with prior contributor(s) " + joined +
                " — their signing key(s) were unavailable on this device (lost, wiped, or a different "
                "machine/user account). All prior entries remain independently verifiable against their "
                "original keys; nothing before this entry was altered.";
  draft.identity_recovery = core::IdentityRecovery{std::move(lost)};
  // The signer is the contributor just added, so the manifest passed here must already contain it.
  TAMSEL_TRY_ASSIGN(entry, core::entry_builder::append_entry(signing.ledgers, project.paths, project.manifest,
                                                             fresh.contributor_id, new_key, std::move(draft),
                                                             nullptr, clock));

  return HeadlineDetail{
      "Recovered access with a new identity. This does NOT prove it's a continuation of the same history; "
      "that "
      "gap is recorded openly, not hidden.",
      "New signing identity " + first_chars(fresh.contributor_id, 8) + " (entry " +
          first_chars(entry.entry_hash, 12) + "), with no cryptographic link to the previous one."};
}

// Any failure to find a key, whatever its cause, counts as no key. A key that is found is wiped at
// once, as only its presence matters.
bool check_signing_key(core::CredentialStore& credentials, const core::OpenedProject& project) {
  auto found = core::keystore::find_signing_key(credentials, project.manifest.contributors, project.entries);
  if (!found.ok()) return false;
  found->secret_key.clear();
  return true;
}

// Checking first could report a key as available just before the pending removals delete it.
bool check_signing_key_after_removals(core::CredentialStore& credentials,
                                      const core::OpenedProject& project) {
  // The keys of histories whose stop tracking was cut short go first.
  finish_removals(credentials, console::print_err);
  return check_signing_key(credentials, project);
}

}  // namespace tamsel::ops
