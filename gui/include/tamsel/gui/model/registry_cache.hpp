// The registry as the screens show it, read again only when registry.json changes (its size,
// modification time or identity), so that a frame's cost does not grow with the number of
// registered sessions.
//
// Without workers the file is read on the caller's thread whenever it has changed. With workers
// (read_on_workers) every reading happens on a worker: the screens show what was last read, and
// refresh(), once a frame, swaps in a reading that has finished and starts another when the file has
// changed. Until the first reading has arrived the screens say the sessions are being read
// (reading()), never that there are none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/file_stamp.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/ops/jobs/channel.hpp"

namespace tamsel::gui {

// What the overview and the side panel say of a registry that exists but does not read (cut short,
// not JSON, a FIFO in its place): it is a problem, never an empty list of sessions. `why` is the
// error's chain; the hover text adds what the problem means.
inline constexpr std::string_view kRegistryUnreadable = "The list of sessions can't be read";
inline constexpr std::string_view kRegistryUnreadableNote =
    "Nothing is written over it while it can't be read, and no session's signed history is touched. "
    "Once it reads again, your sessions are listed as before.";
// What the lists say while the sessions are first being read.
inline constexpr std::string_view kReadingSessions = "Reading your sessions\u2026";

struct RegistryProblem {
  std::string title;
  std::string why;
  std::string hover;
  friend bool operator==(const RegistryProblem&, const RegistryProblem&) = default;
};

// One reading of the registry file.
struct RegistryReading {
  // The stamp the file had before it was read (none: it was missing).
  std::optional<FileStamp> stamp;
  std::vector<core::RegistryEntry> entries;  // empty when it does not read
  std::optional<std::string> unreadable;     // why it does not read (the error's chain)
};

// Reads the registry file now, on the caller's thread.
RegistryReading read_registry_now();

class RegistryCache {
 public:
  // The registered sessions in file order, as the screens show them; an empty list when the registry
  // cannot be read, and while the first reading on a worker is under way.
  const std::vector<core::RegistryEntry>& entries();
  // Why the registry cannot be read (the error's chain), as of the same reading as entries(); none
  // when it read, when there is none yet, and while it is first being read.
  const std::optional<std::string>& unreadable();
  // The problem the screens show while the registry does not read.
  std::optional<RegistryProblem> problem();
  // With workers: nothing has been read yet, the first reading is under way.
  [[nodiscard]] bool reading() const { return shown_ == nullptr && jobs_ != nullptr; }

  // The newest reading of the sessions, for what decides rather than shows (which session a folder
  // belongs to before an operation starts): with workers, a reading under way is waited for.
  const std::vector<core::RegistryEntry>& current();
  // The registry was changed by this application: without workers, the next call reads the file;
  // with workers, a reading starts (or follows the one under way) and current() waits for it.
  void invalidate();

  // Reads on workers started by `jobs` from now on, and starts the first reading at once.
  void read_on_workers(JobLauncher* jobs);
  // With workers, once a frame: takes a reading that has finished, to be shown from now on (the one
  // it replaces is freed on a worker), and starts one when the file has changed since the last.
  // True when what the screens show changed.
  bool refresh();

 private:
  void start_reading(bool behind_the_window);
  void take_finished(bool wait);
  const RegistryReading& shown();

  std::shared_ptr<const RegistryReading> shown_;
  // Without workers: the reading shown before the last one, kept so that a list taken from it just
  // before the file changed (entries() and then unreadable() in one frame) does not dangle.
  std::shared_ptr<const RegistryReading> previous_;
  // A reading that has finished but is not shown yet (current() waited for it).
  std::shared_ptr<const RegistryReading> arrived_;
  std::optional<ops::Receiver<RegistryReading>> in_flight_;
  bool due_ = false;  // another reading follows the one in flight
  JobLauncher* jobs_ = nullptr;
};

// The work id under which `folder` is registered: the first entry whose folder equals it byte for
// byte; none when no entry does.
std::optional<std::string> registered_work_id(const std::vector<core::RegistryEntry>& entries,
                                              std::string_view folder);

}  // namespace tamsel::gui
