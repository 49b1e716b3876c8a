// The band at the top of a session's page: which session this is (name, folder, signers, takes, age,
// whether the watcher watches it) and its two session-wide actions, which only open dialogs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/pack_builder/pack_builder_state.hpp"
#include "features/session_dialogs/session_dialogs_state.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/gui/model/session_history.hpp"
#include "tamsel/gui/model/shown_session.hpp"

namespace tamsel::gui::session_page {

// "Signed by {}": the distinct display names of the contributors in the order they first appear,
// joined by ", " (an empty name counts like any other). Names stop once the text has reached
// kSignedByMostBytes, with ", …" after the last one shown: far more than the header's line holds,
// and a bound on what the header draws at every frame however many contributors a manifest lists.
// Made when the manifest is read, never per frame.
inline constexpr std::size_t kSignedByMostBytes = 1024;
std::string signed_by(std::span<const core::Contributor> contributors);
std::string signed_by(const core::WorkManifest& manifest);

// Who the header names: the manifest's contributors the history introduced, in manifest order,
// never one only the manifest lists (as a contributor added to manifest.json by hand). Only the
// first `verified` entries count when a check found a problem after them. A history without
// entries names every contributor, any of whom may sign its first take. `signed_by` is "Signed by
// {}" over them, `signer` the last one's display name. A history with entries that leaves nobody
// (the check found a problem in its first entry, or its first signer is not in the manifest) names
// kUnknownSigner in both; one without entries and without contributors names nobody.
inline constexpr std::string_view kUnknownSigner = "unknown";
struct HeaderIdentities {
  std::string signed_by;
  std::optional<std::string> signer;
  friend bool operator==(const HeaderIdentities&, const HeaderIdentities&) = default;
};
HeaderIdentities header_identities(const core::WorkManifest& manifest, const Introductions& introduced,
                                   std::optional<std::uint64_t> verified = std::nullopt);

// "{} take{}".
std::string takes_label(std::uint64_t takes);

// "since {}" with the creation date in local time ("4 Mar 2026"), or the text as stored when it is
// not a time; and its hover text "Exact: {}".
std::string since_label(std::string_view created_at);
std::string since_hover(std::string_view created_at);

// "watched automatically", "not watched automatically", or nothing before the watcher has answered.
std::optional<std::string_view> watched_label(std::optional<bool> watched);

// "Internal project ID: {}".
std::string name_hover(std::string_view work_id);

// "Evidence pack" can be used: nothing runs and the history has an entry.
bool evidence_pack_enabled(bool busy, std::size_t entries);

// The pencil: opens the rename dialog filled with the name shown.
void open_rename(SessionDialogsState& dialogs, const std::string& display_name);
// "Evidence pack": opens its dialog on the newest take.
void open_evidence_pack(PackBuilderState& pack);
// "STOP TRACKING": opens its confirmation.
void open_stop_tracking(SessionDialogsState& dialogs);

// The opened session's signing key as the application's header shows it, with the display name of
// the session's last contributor its history introduced (HeaderIdentities::signer): unknown until
// the key check has answered.
enum class KeyState { Unknown, OnThisMachine, Missing };
struct KeyStatus {
  KeyState state = KeyState::Unknown;
  std::string signer;
  std::string label;
  std::string hover;
  friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
};
// None without an opened session that lists a contributor.
std::optional<KeyStatus> key_status(const ShownSession& shown);

inline constexpr std::string_view kStopTrackingLabel = "STOP TRACKING";
inline constexpr std::string_view kStopTrackingHover =
    "Removes the signed history from this folder. The audio files themselves are left alone.";
inline constexpr std::string_view kEvidencePackLabel = "Evidence pack";
inline constexpr std::string_view kEvidencePackHover =
    "Assembles a shareable folder proving what this session looked like on a chosen date, and who signed it.";
inline constexpr std::string_view kRenameHover = "Rename this session";
inline constexpr std::string_view kSignedByHover =
    "Includes every signing identity this session has ever used, including past machines.";
inline constexpr std::string_view kWatchedHover =
    "A separate background service can sign takes on its own as you work, between the times you click "
    "\u201cSign this take.\u201d Turn it on in Settings, then check \u201cWatch this folder "
    "automatically\u201d "
    "below.";

}  // namespace tamsel::gui::session_page
