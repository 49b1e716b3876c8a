// File-system change notifications for entries directly inside a folder (inotify).
#pragma once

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

// Receives every event and error, on the notifier's own thread, in order. When the notifier cannot
// go on (it reported why), it destroys the sink at once.
using ChangeSink = std::function<void(Result<ChangeEvent>)>;

// Watches paths without descending into subfolders and hands what happens to a sink from a thread of
// its own. Destroying the notifier stops that thread, releases every watched path and then destroys
// the sink (so a queue fed by the sink learns that its sender is gone).
class ChangeNotifier {
 public:
  // Fails when the kernel refuses another notification instance.
  static Result<std::unique_ptr<ChangeNotifier>> create(ChangeSink sink);
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Starts reporting changes of the entries directly in `path` (an existing folder; a file reports
  // its own changes). Fails with the system's reason, e.g. when the path does not exist.
  Status watch(const std::filesystem::path& path);

 private:
  struct Impl;
  explicit ChangeNotifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::platform
