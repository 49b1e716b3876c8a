// What a test program passes to the code that reads or writes signing keys and appends entries,
// made once, on first use, as a program makes them in its main: a store on the test runner's
// keyring (the throwaway gnome-keyring of scripts/with-keyring) and a ledger cache. Header only: a
// test program that includes it links the platform library.
#pragma once

#include <memory>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/known_ledgers.hpp"
#include "tamsel/platform/secret_service.hpp"

namespace tamsel::testing {

inline core::CredentialStore& keyring() {
  static const std::shared_ptr<core::CredentialStore> store = platform::make_secret_service_store();
  return *store;
}

inline core::KnownLedgers& known_ledgers() {
  static core::KnownLedgers known;
  return known;
}

}  // namespace tamsel::testing
