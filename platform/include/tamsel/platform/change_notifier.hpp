// File-system change notifications for entries directly inside folders (inotify). One notifier, with
// one descriptor and one thread, serves any number of watches, each with a sink of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "tamsel/core/result.hpp"

namespace tamsel::platform {

enum class ChangeKind {
  Any,     // something changed; which entries are named in the paths (after lost notifications)
  Access,  // never reported: reads are not asked for
  Create,
  Modify,  // contents written, or either name of a rename
  Remove,
  Other,
};

struct ChangeEvent {
  ChangeKind kind = ChangeKind::Any;
  // The watched folder joined with the name of the entry that changed. When the watched folder
  // itself is removed, moved away or unmounted: a Remove event carrying the watched path.
  std::vector<std::filesystem::path> paths;
};

// Receives the events and errors of one watch, on the notifier's thread, in order. Once the watch
// cannot go on (its folder is gone, or the notifier failed and said why), the sink is destroyed, so
// that a queue fed by it learns that its sender is gone.
using ChangeSink = std::function<void(Result<ChangeEvent>)>;

// Watches folders without descending into subfolders and hands what happens to each watch's sink
// from a thread of its own, which sleeps until the kernel has something to tell.
class ChangeNotifier : public std::enable_shared_from_this<ChangeNotifier> {
 public:
  // One watched path and its sink. Dropping it stops the reports: when that returns, its sink is
  // never called again and has been destroyed. It keeps the notifier alive.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class ChangeNotifier;
    Watch(std::shared_ptr<ChangeNotifier> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    void release();
    std::shared_ptr<ChangeNotifier> owner_;
    std::uint64_t id_ = 0;
  };

  // Fails when the kernel refuses another notification instance.
  static Result<std::shared_ptr<ChangeNotifier>> create();
  // Stops the thread; only the last owner, a notifier or a watch, ends it.
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Starts reporting changes of the entries directly in `path` (an existing folder; a file reports
  // its own changes) to `sink`. Several watches may name one folder, each is told everything.
  // Fails with the system's reason, e.g. when the path does not exist.
  Result<Watch> watch(const std::filesystem::path& path, ChangeSink sink);

 private:
  struct Impl;
  explicit ChangeNotifier(std::unique_ptr<Impl> impl);
  void unwatch(std::uint64_t id);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::platform
