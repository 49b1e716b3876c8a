// Signing keys in the operating system's credential store: one credential per contributor, under
// the service "tamsel-core" and the contributor id, holding the 44-character secret key text.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/secret.hpp"

namespace tamsel::core::keystore {

inline constexpr std::string_view kServiceName = "tamsel-core";

// The name of one contributor's credential in a store.
[[nodiscard]] CredentialName credential_name(std::string_view contributor_id);

// Each function works on the credential store it is given. A store that reports it was never set
// up (NoCredentialStore) fails with "failed to access OS secure storage" over its cause.

// Reads a contributor's secret key text (wiped when released).
[[nodiscard]] Result<SecretText> load_key(CredentialStore& store, std::string_view contributor_id);
// Creates or replaces a contributor's credential.
[[nodiscard]] Status store_key(CredentialStore& store, std::string_view contributor_id,
                               std::string_view key_text);
// Deletes a contributor's credential; a missing one is a failure ("No matching credential found").
[[nodiscard]] Status delete_key(CredentialStore& store, std::string_view contributor_id);

// The identity a project can sign with: the manifest's contributor and its secret key text.
struct SigningIdentity {
  Contributor contributor;
  SecretText secret_key;
};

// Tries the contributors from the last listed to the first and returns the first whose key in
// `store` loads and belongs to it (its public key equals the contributor's recorded `public_key`). A
// missing, unreadable or mismatched credential is skipped. Fails, with no cause, when none is
// found: "no signing key found in OS secure storage for any of this project's {n} recorded
// contributor(s). ..."
[[nodiscard]] Result<SigningIdentity> find_signing_key(CredentialStore& store,
                                                       std::span<const Contributor> contributors);

// The key a project signs with now: as above, but a contributor that an identity-recovery entry of
// `history` names unrecoverable is never chosen, even when its key turns up again. The count in the
// failure is still that of every recorded contributor.
[[nodiscard]] Result<SigningIdentity> find_signing_key(CredentialStore& store,
                                                       std::span<const Contributor> contributors,
                                                       std::span<const LedgerEntry> history);

// The same for a reader that keeps only the ids the history's identity-recovery entries name.
[[nodiscard]] Result<SigningIdentity> find_signing_key(CredentialStore& store,
                                                       std::span<const Contributor> contributors,
                                                       const std::set<std::string>& unrecoverable);

}  // namespace tamsel::core::keystore
