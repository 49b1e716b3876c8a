// The card that signs a take by hand: the description and its rules, the look for audio bounced
// since the last take, the start of the sign-a-take operation (also for the audio choice's dialog),
// and the switch for automatic watching.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/audio_choice/audio_choice_state.hpp"
#include "features/session_page/session_page_state.hpp"
#include "tamsel/core/clock.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/shown_session.hpp"
#include "tamsel/gui/model/signing_parts.hpp"
#include "tamsel/ops/take/take.hpp"

namespace tamsel::gui::session_page {

// Subfolders of a session folder where audio bounces are looked for (whole name, ASCII letters in
// any case).
inline constexpr std::array<std::string_view, 11> kBounceFolders{
    "bounces",        "bounced files", "renders",      "render",       "mixdown", "mixdowns",
    "exported audio", "exports",       "consolidated", "freeze files", "stems"};

// The time of the newest take (settings changes and key events are passed over); none when there
// is no take or its time does not read.
std::optional<core::timestamp::Instant> last_take_time(const std::vector<core::LedgerEntry>& entries);

// The audio files directly in `folder` and in its bounce folders (links followed) last modified
// strictly after `since` (every one when there is no such time), in ascending path order. Whatever
// cannot be read is left out; nothing here fails.
std::vector<std::filesystem::path> find_new_audio(const std::filesystem::path& folder,
                                                  const std::optional<core::timestamp::Instant>& since);

// What a take records as its description: none for a blank text, else the text as typed.
std::optional<std::string> description_of(std::string_view typed);

// "Signing" while a take is being signed, else "Sign this take".
std::string_view sign_button_label(JobKind pending);

inline constexpr std::string_view kDescriptionHint =
    "Describe the changes made - e.g. re-cut the bassline, added harmonies";
inline constexpr std::string_view kSignTooltip =
    "Copies the current state of the session's files into a sealed entry and signs it with your key.";
inline constexpr std::string_view kKeepCopiesLabel = "Save full file copies for this take";
inline constexpr std::string_view kKeepCopiesTooltip =
    "Keeps a full copy of these files alongside the signed history, so you can recover them later. Off just "
    "records their fingerprint; the take is signed exactly the same either way.";

// Why "Sign this take" cannot be used, besides a running operation: the problem the history check
// found in the shown session, as the check put it (the button's hover text while it is disabled).
// None when nothing stands in the way.
std::optional<std::string> sign_blocked_reason(const ShownSession& shown);

// What starting a take needs of the application: the running operation, the list of sessions (the
// folder's row), the key store and ledger cache a signing job holds, and the clock takes are dated
// by (none: the system's).
struct TakeStart {
  Jobs& jobs;
  RegistryCache& registry;
  SigningParts signing;
  const core::Clock* clock = nullptr;
};

// What a click on "Sign this take" did.
enum class SignClick {
  Started,          // the operation runs
  AskedAboutAudio,  // the audio choice is open
  Refused,          // an operation runs already, no session is open, or its history has a problem
};

// The click on "Sign this take" for the session page of `folder`: with no audio bounced since the
// last take the operation starts at once; otherwise the audio choice opens (every file ticked) and
// holds the description until it is answered. The description field keeps its text until the take
// has been signed, so that a take that fails can be tried again as it was.
SignClick click_sign_take(SessionPageState& page, AudioChoiceState& choice, const ShownSession& shown,
                          const TakeStart& start, const std::string& folder);

// Starts the sign-a-take operation for `folder` with `take`'s audio files and notes and the page's
// full-copies choice; refused while sign_blocked_reason gives a reason.
bool start_sign_take(SessionPageState& page, const ShownSession& shown, const TakeStart& start,
                     const std::string& folder, ops::TakeInputs take);

// The take has been signed: the description starts empty again, a repair the take made to its
// session's ledger is kept for the page's notice, the outcome says what was signed, and the session
// is read again.
void on_take_signed(SessionPageState& page, Jobs& jobs, Host& host, ops::TakeSignedTexts texts);
// A take fails when the key is gone (among other reasons): the header asks the key store again
// rather than go on saying the key is on this machine.
void on_take_failed(Jobs& jobs, Host& host, const Error& error, JobDialog from);

// ---- automatic watching

// Whether the session is watched automatically: its mode is "event_triggered" or "hybrid".
bool watching_automatically(const core::ProjectConfig& config);

// The switch was toggled to `on`: saves the session's mode (with the application's signing
// interval, `interval_minutes`, when turning it on).
bool set_watching(Jobs& jobs, RegistryCache& registry, std::optional<std::uint32_t> interval_minutes,
                  const std::string& folder, bool on);

// The session's mode was saved: the outcome says so, the session is read again and what the watcher
// watches is asked again.
void on_watching_switched(Jobs& jobs, Host& host, bool on);

inline constexpr std::string_view kWatchLabel = "Watch this folder automatically";
inline constexpr std::string_view kWatchTooltip =
    "Signs this folder's changes on its own, between the times you click \u201cSign this take.\u201d Needs "
    "the "
    "background watcher turned on once in Settings \u2014 see the \u201cwatched automatically\u201d status "
    "next "
    "to the session title above.";

}  // namespace tamsel::gui::session_page
