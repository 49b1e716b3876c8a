// Changing which key signs a session: moving to a new machine with a signed handover, starting a
// new identity when every recorded key is lost, and checking whether this computer can sign.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/keys/signing.hpp"

namespace tamsel::ops {

// A result shown as a headline with a detail line below it.
struct HeadlineDetail {
  std::string headline;
  std::string detail;
  friend bool operator==(const HeadlineDetail&, const HeadlineDetail&) = default;
};

// The first `count` characters (Unicode scalars) of `text`.
std::string first_chars(std::string_view text, std::size_t count);

// Makes a new key for this computer and has the working key authorize it: stores the new key under
// a new contributor (display name copied from the working one, `device_label` as given), appends a
// `key_rotation` entry signed by the working key that introduces it, and, when asked, deletes the
// previous key from the credential store (failing that only warns). The keys are read and written in
// `signing.credentials`, the entry appended through `signing.ledgers`. The new key and the entry are
// dated by `clock`.
Result<HeadlineDetail> move_to_new_machine(Signing signing, const std::filesystem::path& folder,
                                           const std::optional<std::string>& device_label,
                                           bool remove_old_key,
                                           const std::function<void(const std::string&)>& warn,
                                           const core::Clock& clock = core::system_clock());

// For a session none of whose recorded keys is available: stores a new key under a new contributor
// named `display_name` and appends an `identity_recovery` entry, signed by it, naming every earlier
// contributor as unrecoverable. Refused while any recorded key still works. Keys and the entry go
// through `signing`, as for move_to_new_machine. The new key and the entry are dated by `clock`.
Result<HeadlineDetail> start_new_identity(Signing signing, const std::filesystem::path& folder,
                                          const std::string& display_name,
                                          const core::Clock& clock = core::system_clock());

// Whether `credentials` holds a working key of any of the session's contributors.
bool check_signing_key(core::CredentialStore& credentials, const core::OpenedProject& project);

// The same, as the desktop application asks it: first finishes the removals stop trackings left
// unfinished (finish_removals, warnings on standard error).
bool check_signing_key_after_removals(core::CredentialStore& credentials, const core::OpenedProject& project);

}  // namespace tamsel::ops
