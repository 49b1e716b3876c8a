// What the application model needs of the world, as small interfaces the runner fills in and
// tests can drive: starting work on a worker thread, native file pickers, the system's light or
// dark mode, opening a file in its default application and the credential store that holds the
// signing keys. The clock is core::Clock.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::gui {

// Runs one piece of work away from the window's thread.
class JobLauncher {
 public:
  virtual ~JobLauncher() = default;
  // Starts `work`; it must never touch the application object, and never throw (launch_to catches
  // for the work of jobs and probes). `work` sends its own result. Fails when no worker can be
  // started: `work` is then dropped without running, and the caller answers in its place.
  virtual Status launch(std::function<void()> work) = 0;
};

// Hands `old` to a worker to be freed: giving back the memory of a long history's data (an index,
// a list of takes) takes longer than a frame. Without a launcher, or when no worker can start (the
// work is dropped), it is freed at once.
template <typename T>
void free_on_worker(JobLauncher* jobs, T&& old) {
  auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(old));
  if (jobs == nullptr) return;
  (void)jobs->launch([held = std::move(held)]() mutable { held.reset(); });
}

// One detached thread per job. `wake` is called when the work ends, so that the window draws the
// result at once. The threads are made by a starter thread of the launcher's own, never by the
// caller: making a thread waits for the process's memory map, which threads busy elsewhere (a
// worker paging in a large file, one that gave way to the window) can hold for many milliseconds,
// and the caller is the window's thread. Where no thread can be made, the work runs on the starter.
// Once the launcher is gone, what it was handed has been started.
class DetachedThreadLauncher final : public JobLauncher {
 public:
  explicit DetachedThreadLauncher(std::function<void()> wake);
  ~DetachedThreadLauncher() override;
  DetachedThreadLauncher(const DetachedThreadLauncher&) = delete;
  DetachedThreadLauncher& operator=(const DetachedThreadLauncher&) = delete;
  // Hands `work` to the starter; "failed to spawn thread" only when the starter itself could not be
  // made and neither can a thread for `work`.
  Status launch(std::function<void()> work) override;

 private:
  void start(std::function<void()> work) const;
  void run_starter();

  std::function<void()> wake_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> waiting_;
  bool ending_ = false;
  std::thread starter_;
};

// Sets the program's allocator so that memory follows the data: blocks of 128 KiB and more (a
// history's index, a chunk of a ledger being read) are mapped from the system and given back when
// freed, and a heap gives back what is free at its top. Without it glibc raises both thresholds
// after the first large block is freed, and the heaps of the workers that read a long history keep
// hundreds of MiB once they are done. Called once, after the window's first frame: until then the
// window system and the graphics driver load with glibc's own thresholds, which fault fewer pages.
void keep_heaps_small();

// Lowers the calling thread's scheduling priority, and so that of the threads it starts: for work
// nobody waits on (reading again a history that changed, the overview's figures), so that the
// window's thread gets the processor first whatever such work runs beside it.
void run_behind_the_window();

// A file-type filter of an open dialog: its name and the extensions it shows (without the dot).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// A native open, save or folder dialog. Modal: the window's thread waits until it closes. A save
// dialog asks before it lets the user pick a file that exists.
struct PickRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::string default_name;         // save dialogs
  std::vector<FileFilter> filters;  // open dialogs; none: every file
};

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The chosen path, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(const PickRequest& request) = 0;
  virtual std::optional<std::filesystem::path> pick_open_file(const PickRequest& request) = 0;
  virtual std::optional<std::filesystem::path> pick_save_file(const PickRequest& request) = 0;
};

// The desktop's light or dark preference.
enum class SystemMode { Unknown, Light, Dark };

class SystemTheme {
 public:
  virtual ~SystemTheme() = default;
  // Cheap: called every frame. Unknown where the desktop does not say.
  [[nodiscard]] virtual SystemMode mode() const = 0;
};

// Opens a file or folder in the user's default application.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(const std::filesystem::path& path) = 0;
};

// The default application through xdg-open, started without a shell.
class XdgOpener final : public Opener {
 public:
  Status open(const std::filesystem::path& path) override;
};

// The ports one application object uses; none of them is owned, except the credential store, which
// the jobs that read or write keys share so that it outlives one still running when the window
// closes. Without a store every key operation fails ("No default store has been set, ...").
struct Ports {
  const core::Clock* clock = nullptr;
  JobLauncher* jobs = nullptr;
  FilePicker* picker = nullptr;
  const SystemTheme* system_theme = nullptr;
  Opener* opener = nullptr;
  std::shared_ptr<core::CredentialStore> credentials;
};

}  // namespace tamsel::gui
