// The narrow interface through which the core keeps secrets in the operating system's credential
// store. The platform layer provides the implementation; each program makes its store and passes it
// to the key functions.
#pragma once

#include <string>
#include <string_view>

#include "tamsel/core/secret.hpp"

namespace tamsel::core {

// Why a credential operation failed.
enum class CredentialFailure {
  None,
  NotFound,     // no credential under that name
  NoStorage,    // the store cannot be reached, or it is locked and cannot be unlocked
  BadEncoding,  // the stored secret is not valid text
  NoStore,      // the program was given no credential store
  Platform,     // any other failure of the store
};

// The outcome of one operation; `text` is the cause shown to users when it failed.
struct CredentialStatus {
  CredentialFailure failure = CredentialFailure::None;
  std::string text;

  [[nodiscard]] bool ok() const { return failure == CredentialFailure::None; }
  static CredentialStatus success() { return {}; }
  static CredentialStatus not_found();                       // "No matching credential found"
  static CredentialStatus no_storage(std::string_view why);  // "Couldn't access platform storage: {}"
  static CredentialStatus bad_encoding();                    // "Password data is not valid UTF-8"
  static CredentialStatus no_store();  // "No default store has been set, so cannot search or create entries"
  static CredentialStatus platform(std::string_view why);  // "Platform failure: {}"
};

// A credential is named by a service and an account (for signing keys: "tamsel-core" and the
// contributor id).
struct CredentialName {
  std::string service;
  std::string account;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Reads the secret text stored under `name` into `secret`.
  virtual CredentialStatus load(const CredentialName& name, SecretText& secret) = 0;
  // Creates the credential, or replaces the secret of an existing one (keeping its other details).
  virtual CredentialStatus store(const CredentialName& name, std::string_view secret) = 0;
  // Deletes the credential.
  virtual CredentialStatus remove(const CredentialName& name) = 0;
};

// The store of a program that was given none: every operation fails with no_store(), and nothing
// is read or written anywhere.
class NoCredentialStore final : public CredentialStore {
 public:
  CredentialStatus load(const CredentialName& name, SecretText& secret) override;
  CredentialStatus store(const CredentialName& name, std::string_view secret) override;
  CredentialStatus remove(const CredentialName& name) override;
};

}  // namespace tamsel::core
