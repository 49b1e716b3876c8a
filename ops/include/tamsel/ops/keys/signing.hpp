// What an operation that signs entries uses of the program that runs it: the credential store that
// holds the signing keys, and the program's cache of the ledgers it appended to. Each program makes
// both once (in main) and passes them down; both must outlive every operation given them.
#pragma once

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/known_ledgers.hpp"

namespace tamsel::ops {

struct Signing {
  core::CredentialStore& credentials;
  core::KnownLedgers& ledgers;
};

}  // namespace tamsel::ops
