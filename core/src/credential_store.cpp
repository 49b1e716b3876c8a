/*
 * Builds the failure statuses of credential operations, each pairing a kind with readable text,
 * and gives NoCredentialStore operations that all fail with the no-store status.
 */
#include "tamsel/core/credential_store.hpp"

#include <fmt/format.h>

namespace tamsel::core {

CredentialStatus CredentialStatus::not_found() {
  return {CredentialFailure::NotFound, "No matching credential found"};
}

// The reason becomes part of the message, so the text varies from case to case and the kind is the
// stable part to branch on.
CredentialStatus CredentialStatus::no_storage(std::string_view why) {
  return {CredentialFailure::NoStorage, fmt::format("Couldn't access platform storage: {}", why)};
}

CredentialStatus CredentialStatus::bad_encoding() {
  return {CredentialFailure::BadEncoding, "Password data is not valid UTF-8"};
}

CredentialStatus CredentialStatus::no_store() {
  return {CredentialFailure::NoStore, "No default store has been set, so cannot search or create entries"};
}

CredentialStatus CredentialStatus::platform(std::string_view why) {
  return {CredentialFailure::Platform, fmt::format("Platform failure: {}", why)};
}

// The output secret is left untouched; the returned status alone tells the caller that nothing was
// loaded.
CredentialStatus NoCredentialStore::load(const CredentialName&, SecretText&) {
  return CredentialStatus::no_store();
}

CredentialStatus NoCredentialStore::store(const CredentialName&, std::string_view) {
  return CredentialStatus::no_store();
}

CredentialStatus NoCredentialStore::remove(const CredentialName&) {
  return CredentialStatus::no_store();
}

}  // namespace tamsel::core
