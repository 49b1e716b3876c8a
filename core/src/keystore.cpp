#include "tamsel/core/keystore.hpp"

#include <string>

namespace tamsel::core::keystore {
namespace {

constexpr const char* kAccessMessage = "failed to access OS secure storage";
constexpr const char* kLoadMessage =
    "failed to retrieve private key from OS secure storage (it may have been deleted, or this may be a "
    "different machine/user account than the one `tamsel init` was run on)";
constexpr const char* kStoreMessage = "failed to store private key in OS secure storage";
constexpr const char* kDeleteMessage = "failed to delete private key from OS secure storage";

Error failure(const char* message, const CredentialStatus& status) {
  return Error(message, {status.text});
}

}  // namespace

Result<CredentialEntry> credential_entry(std::string_view contributor_id) {
  auto store = credential_store::current();
  if (!store) return Error(CredentialStatus::no_store().text);
  return CredentialEntry{std::move(store),
                         CredentialName{std::string(kServiceName), std::string(contributor_id)}};
}

Result<SecretText> load_key(std::string_view contributor_id) {
  auto entry = credential_entry(contributor_id);
  if (!entry) return std::move(entry).error().context(kAccessMessage);
  SecretText secret;
  const CredentialStatus status = entry->store->load(entry->name, secret);
  if (!status.ok()) return failure(kLoadMessage, status);
  return secret;
}

Status store_key(std::string_view contributor_id, std::string_view key_text) {
  auto entry = credential_entry(contributor_id);
  if (!entry) return std::move(entry).error().context(kAccessMessage);
  const CredentialStatus status = entry->store->store(entry->name, key_text);
  if (!status.ok()) return failure(kStoreMessage, status);
  return {};
}

Status delete_key(std::string_view contributor_id) {
  auto entry = credential_entry(contributor_id);
  if (!entry) return std::move(entry).error().context(kAccessMessage);
  const CredentialStatus status = entry->store->remove(entry->name);
  if (!status.ok()) return failure(kDeleteMessage, status);
  return {};
}

}  // namespace tamsel::core::keystore
