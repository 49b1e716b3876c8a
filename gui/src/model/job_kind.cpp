/*
 * Holds the wording for jobs: a pair of lines while one runs and a single line after it succeeds.
 * Both lookups take a JobKind and answer nullopt when there is nothing to say, so callers must
 * allow for a missing text. The running texts are found by the kind's numeric value and the
 * success lines by its name, so reordering the kinds disturbs only the first. The texts are string
 * literals, so views of them stay valid for the whole run.
 */
#include "tamsel/gui/model/job_kind.hpp"

#include <array>

namespace tamsel::gui {
namespace {

// A row's position is the numeric value of its JobKind, so a kind inserted in the middle needs its
// row at the same place. One row too many does not compile, but one too few leaves a blank last
// row that is returned like the others.
constexpr std::array<RunningTexts, 18> kRunning{{
    {"Signing this take…", "sealing the entry with the key on this machine (you can keep working)"},
    {"Checking the history…", "re-reading every entry (you can keep working)"},
    {"Moving to a new machine…", "authorizing the new key (you can keep working)"},
    {"Starting a new key…", "recording the new identity (you can keep working)"},
    {"Backing up your key…", "encrypting a copy with your passphrase"},
    {"Restoring your key…", "putting it back into this computer's secure storage"},
    {"Stopping tracking…", "removing the signed history from this folder"},
    {"Renaming…", "updating the session's name (you can keep working)"},
    {"Checking storage…", "seeing what's saved and what's eligible to clean up"},
    {"Saving storage settings…", "updating this session's retention policy (you can keep working)"},
    {"Removing saved copies…", "the signed history stays exactly as it was either way"},
    {"Opening the certificate…", "generating a preview copy"},
    {"Building the evidence pack…", "copying files, writing the certificate, and signing the folder"},
    {"Re-linking this session…", "checking the folder and recording the move"},
    {"Removing from your list…", "the signed history itself is untouched"},
    {"Updating the background watcher…", "turning it on or off (you can keep working)"},
    {"Updating automatic watching…", "changing whether this folder signs itself between manual saves"},
    {"Updating signing interval…",
     "applying the new interval to every session that's watching (you can keep working)"},
}};

}  // namespace

std::optional<RunningTexts> running_texts(JobKind kind) {
  // The unsigned index lets one comparison guard both ends: 17 is the last row, 18 gives nullopt,
  // and a negative value would become a huge index.
  const auto i = static_cast<std::size_t>(kind);
  if (i >= kRunning.size()) return std::nullopt;
  return kRunning[i];
}

std::optional<std::string_view> after_success_text(JobKind kind) {
  switch (kind) {
    case JobKind::SignTake:
      return "Signed with the key on this machine.";
    case JobKind::CheckHistory:
      return "Nothing was edited or removed after the fact.";
    case JobKind::MoveToNewMachine:
      return "The new key is now authorized to keep signing.";
    case JobKind::StartNewKey:
      return "This is now part of the visible history.";
    case JobKind::BackUpKey:
      return "Keep it somewhere other than this computer.";
    case JobKind::RestoreKey:
      return "You can keep signing as before.";
    case JobKind::StopTracking:
      return "The signed history was removed from this folder.";
    case JobKind::SaveStorageSettings:
      return "Your storage settings were updated.";
    case JobKind::RemoveSavedCopies:
      return "The eligible copies were removed; the signed history is unchanged.";
    case JobKind::BuildEvidencePack:
      return "The folder was assembled and signed.";
    case JobKind::SetAutoWatch:
      return "This folder's automatic-watching setting was updated.";
    // Kinds without a case end here, so a newly added kind compiles and simply has no success
    // line.
    default:
      return std::nullopt;
  }
}

}  // namespace tamsel::gui
