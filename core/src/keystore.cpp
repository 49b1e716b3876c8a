/*
 * Stores, loads and deletes contributors' private keys in a credential store, and picks the key to
 * sign with. load_key, store_key and delete_key turn a failed CredentialStatus into an Error
 * through failure. The find_signing_key overloads share first_working_key and differ in the
 * contributors they let it try: the one given a history gathers a set of unrecoverable ids and
 * passes it to the one that takes such a set.
 */
#include "tamsel/core/keystore.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "tamsel/core/signing.hpp"

namespace tamsel::core::keystore {
namespace {

constexpr const char* kAccessMessage = "failed to access OS secure storage";
constexpr const char* kLoadMessage =
    "failed to retrieve private key from OS secure storage (it may have been deleted, or this may be a "
    "different machine/user account than the one `tamsel init` was run on)";
constexpr const char* kStoreMessage = "failed to store private key in OS secure storage";
constexpr const char* kDeleteMessage = "failed to delete private key from OS secure storage";

// A store that was never set up says so under the access message, whatever was asked of it.
Error failure(const char* message, const CredentialStatus& status) {
  if (status.failure == CredentialFailure::NoStore) return Error(kAccessMessage, {status.text});
  return Error(message, {status.text});
}

}  // namespace

// Loading, storing and deleting all build the name here, so they reach the same credential for the
// same id.
CredentialName credential_name(std::string_view contributor_id) {
  return CredentialName{std::string(kServiceName), std::string(contributor_id)};
}

Result<SecretText> load_key(CredentialStore& store, std::string_view contributor_id) {
  SecretText secret;
  const CredentialStatus status = store.load(credential_name(contributor_id), secret);
  if (!status.ok()) return failure(kLoadMessage, status);
  return secret;
}

Status store_key(CredentialStore& store, std::string_view contributor_id, std::string_view key_text) {
  const CredentialStatus status = store.store(credential_name(contributor_id), key_text);
  if (!status.ok()) return failure(kStoreMessage, status);
  return {};
}

Status delete_key(CredentialStore& store, std::string_view contributor_id) {
  const CredentialStatus status = store.remove(credential_name(contributor_id));
  if (!status.ok()) return failure(kDeleteMessage, status);
  return {};
}

namespace {

Error no_signing_key(std::size_t contributors) {
  return Error(fmt::format(
      "no signing key found in OS secure storage for any of this project's {} recorded contributor(s). This "
      "usually means this project was initialized on a different device or user account, or the key was "
      "deleted "
      "without running `tamsel de-init`. If the key is unrecoverable, see `tamsel recover-identity`.",
      contributors));
}

// The first contributor, from the last listed back, whose stored key loads and belongs to it.
std::optional<SigningIdentity> first_working_key(CredentialStore& store,
                                                 std::span<const Contributor> contributors,
                                                 const std::function<bool(const Contributor&)>& may_sign) {
  // With contributors A, B and C, C is tried first; if C has no usable key and B's key matches its
  // record, B is returned and A is not looked up.
  for (auto it = contributors.rbegin(); it != contributors.rend(); ++it) {
    // Asked before the store is, so an excluded contributor causes no store access.
    if (!may_sign(*it)) continue;
    auto secret = load_key(store, it->contributor_id);
    // Any failed load, not just a missing key, moves on to the next contributor, so the caller
    // sees no_signing_key and not the store's own message.
    if (!secret) continue;
    // Only a key that belongs to this contributor can sign entries that will verify.
    auto key = signing::key_from_secret(secret->view());
    if (!key) continue;
    auto recorded = signing::verifying_key(it->public_key);
    if (!recorded || recorded->bytes() != key->public_key()) continue;
    return SigningIdentity{*it, std::move(secret).value()};
  }
  return std::nullopt;
}

}  // namespace

Result<SigningIdentity> find_signing_key(CredentialStore& store, std::span<const Contributor> contributors) {
  auto found = first_working_key(store, contributors, [](const Contributor&) { return true; });
  if (!found) return no_signing_key(contributors.size());
  return std::move(*found);
}

Result<SigningIdentity> find_signing_key(CredentialStore& store, std::span<const Contributor> contributors,
                                         std::span<const LedgerEntry> history) {
  // Ids from each recovery entry in the history are added up; a later entry does not take an id
  // out again, and duplicates collapse in the set.
  std::set<std::string> unrecoverable;
  for (const auto& entry : history) {
    if (!entry.identity_recovery) continue;
    for (const auto& id : entry.identity_recovery->unrecoverable_contributor_ids) unrecoverable.insert(id);
  }
  return find_signing_key(store, contributors, unrecoverable);
}

Result<SigningIdentity> find_signing_key(CredentialStore& store, std::span<const Contributor> contributors,
                                         const std::set<std::string>& unrecoverable) {
  auto found = first_working_key(
      store, contributors, [&](const Contributor& c) { return !unrecoverable.contains(c.contributor_id); });
  // The count is that of all contributors passed in, excluded ones too: with three recorded and
  // one unrecoverable, the message says 3.
  if (!found) return no_signing_key(contributors.size());
  return std::move(*found);
}

}  // namespace tamsel::core::keystore
