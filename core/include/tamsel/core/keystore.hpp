// Signing keys in the operating system's credential store: one credential per contributor, under
// the service "tamsel-core" and the contributor id, holding the 44-character secret key text.
#pragma once

#include <memory>
#include <string_view>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/secret.hpp"

namespace tamsel::core::keystore {

inline constexpr std::string_view kServiceName = "tamsel-core";

// The store and the name of one contributor's credential. Making it touches no credential.
struct CredentialEntry {
  std::shared_ptr<CredentialStore> store;
  CredentialName name;
};

// Fails with the store's error when no credential store is set up in this process.
[[nodiscard]] Result<CredentialEntry> credential_entry(std::string_view contributor_id);

// Reads a contributor's secret key text (wiped when released).
[[nodiscard]] Result<SecretText> load_key(std::string_view contributor_id);
// Creates or replaces a contributor's credential.
[[nodiscard]] Status store_key(std::string_view contributor_id, std::string_view key_text);
// Deletes a contributor's credential; a missing one is a failure ("No matching credential found").
[[nodiscard]] Status delete_key(std::string_view contributor_id);

}  // namespace tamsel::core::keystore
