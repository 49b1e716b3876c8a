// The credential store of a Linux desktop: the Secret Service (gnome-keyring, KeePassXC, KWallet)
// through libsecret.
//
// A credential is an item with the attributes `service` and `account`, matched by those
// attributes alone, so that `secret-tool lookup service <service> account <account>` finds what we
// store and we find items stored that way. New items go to the default collection with the label
// "<account>.<service>" and the secret as text/plain.
//
// Each program makes its store in main and passes it to what reads or writes keys; nothing is
// registered for the process. The connection is opened on first use.
#pragma once

#include <memory>

#include "tamsel/core/credential_store.hpp"

namespace tamsel::platform {

// A new handle on the user's Secret Service. Operations are serialised within one handle.
[[nodiscard]] std::shared_ptr<core::CredentialStore> make_secret_service_store();

}  // namespace tamsel::platform
