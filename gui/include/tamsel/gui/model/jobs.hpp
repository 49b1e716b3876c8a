// The running operation as an object of its own: the launcher that starts its worker, the channel its
// one result comes back on, which operation it is and which dialog started it, and the outcome the
// last one (or a notice) left on show. What starts an operation is handed this, not the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tamsel/core/result.hpp"
#include "tamsel/gui/model/finished_job.hpp"
#include "tamsel/gui/model/job_kind.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/ops/jobs/channel.hpp"

namespace tamsel::gui {

// The dialog an operation was started from. A failure of it is shown inside that dialog while the
// dialog is still open, not only on the screen behind it; it belongs to that opening of the dialog
// (job_drain.hpp).
enum class JobDialog : std::uint8_t {
  None,
  WizardDetails,  // the new-session wizard's first step
  WizardLayout,   // and its second
  EvidencePack,
  SavedFiles,  // "Manage saved files": its storage check and its saving
  RemoveCopies,
  RemoveSession,
  Backup,
  NewMachine,
  Restore,
  NewKey,
  Rename,
  StopTracking,
  AudioChoice,
};

// The last operation's outcome or a notice: one line, success or not, and an optional longer text.
struct Outcome {
  std::string text;
  bool ok = true;
  std::optional<std::string> detail;
  JobDialog from = JobDialog::None;  // the dialog whose operation gave it, while it shows there
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// What a start does to the outcome line.
enum class NoticePlace {
  Page,    // clears the outcome; the result belongs to the session page
  Banner,  // clears the outcome; the result shows as the banner above any screen
  Keep,    // leaves the outcome and its place as they are
};

struct Jobs {
  // Starts the workers; none: every start fails as a launcher that cannot start one would.
  JobLauncher* launcher = nullptr;
  // The running operation: present exactly while its one result is awaited ("busy").
  std::optional<ops::Receiver<FinishedJob>> rx;
  JobKind pending = JobKind::None;
  JobDialog dialog = JobDialog::None;  // the dialog the running operation was started from
  // The kind of the operation whose result gave `outcome`; None for notices.
  JobKind finished = JobKind::None;
  std::optional<Outcome> outcome;
  bool outcome_on_page = false;

  [[nodiscard]] bool busy() const { return rx.has_value(); }
};

// The outcome of an operation that succeeded.
Outcome success(std::string text, std::optional<std::string> detail = std::nullopt);

// What most failures do: the error shows as the outcome, inside the dialog the operation was started
// from (`from`) while that dialog is open.
void show_failure(Jobs& jobs, const Error& error, JobDialog from);

// The error to show inside `dialog`: the failure of the last operation started from it, while no
// other operation runs.
std::optional<std::string> dialog_error(const Jobs& jobs, JobDialog dialog);

// A new attempt inside `dialog` (a new choice of folder): its earlier failure no longer shows there.
void forget_dialog_error(Jobs& jobs, JobDialog dialog);

}  // namespace tamsel::gui
