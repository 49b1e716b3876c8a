// What an operation that signs or reads keys holds while it runs: the credential store and the
// application's cache of the ledgers it appended to.
#pragma once

#include <memory>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/known_ledgers.hpp"
#include "tamsel/ops/keys/signing.hpp"

namespace tamsel::gui {

struct SigningParts {
  std::shared_ptr<core::CredentialStore> credentials;
  std::shared_ptr<core::KnownLedgers> ledgers;
  [[nodiscard]] ops::Signing signing() const { return {*credentials, *ledgers}; }
};

}  // namespace tamsel::gui
