#include "tamsel/platform/change_notifier.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"

namespace tamsel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string os_reason(int err) {
  return core::IoError::from_errno(err).text();
}

// Every entry directly in a folder, for the notifications the kernel had to drop.
std::vector<fs::path> list_folder(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

}  // namespace

struct ChangeNotifier::Impl {
  core::UniqueFd inotify_fd;
  core::UniqueFd wake_fd;
  ChangeSink sink;
  std::mutex mu;
  std::map<int, fs::path> watches;  // watch descriptor -> watched path
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd.get(), &one, sizeof one);
      thread.join();
    }
    inotify_fd.reset();
    wake_fd.reset();
    sink = nullptr;
  }

  void deliver(ChangeKind kind, fs::path path) {
    ChangeEvent ev;
    ev.kind = kind;
    ev.paths.push_back(std::move(path));
    sink(std::move(ev));
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      std::vector<fs::path> roots;
      {
        std::lock_guard lock(mu);
        for (const auto& [wd, p] : watches) roots.push_back(p);
      }
      for (const auto& root : roots) {
        ChangeEvent all;
        all.kind = ChangeKind::Any;
        all.paths = list_folder(root);
        if (!all.paths.empty()) sink(std::move(all));
      }
      return;
    }
    fs::path root;
    {
      std::lock_guard lock(mu);
      auto it = watches.find(ev.wd);
      if (it == watches.end()) return;
      root = it->second;
      if (ev.mask & IN_IGNORED) {
        watches.erase(it);
        return;
      }
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      deliver(ChangeKind::Remove, root);
      return;
    }
    const fs::path path = ev.len > 0 && ev.name[0] != '\0' ? root / ev.name : root;
    if (ev.mask & IN_CREATE) {
      deliver(ChangeKind::Create, path);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO)) {
      deliver(ChangeKind::Modify, path);
    } else if (ev.mask & IN_DELETE) {
      deliver(ChangeKind::Remove, path);
    } else {
      deliver(ChangeKind::Other, path);
    }
  }

  void loop() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        sink(Error("failed to wait for file-system changes", {os_reason(errno)}));
        sink = nullptr;  // nothing more will come: the receiver learns that its sender is gone
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(inotify_fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        sink(Error("failed to read file-system changes", {os_reason(errno)}));
        sink = nullptr;
        return;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        handle(*ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }
};

ChangeNotifier::ChangeNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChangeNotifier::~ChangeNotifier() = default;

Result<std::unique_ptr<ChangeNotifier>> ChangeNotifier::create(ChangeSink sink) {
  auto impl = std::make_unique<Impl>();
  impl->sink = std::move(sink);
  impl->inotify_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->inotify_fd.valid()) return Error(os_reason(errno));
  impl->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake_fd.valid()) return Error(os_reason(errno));
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error& e) {
    return Error("failed to start the change-notifier thread", {e.what()});
  }
  return std::unique_ptr<ChangeNotifier>(new ChangeNotifier(std::move(impl)));
}

Status ChangeNotifier::watch(const fs::path& path) {
  std::lock_guard lock(impl_->mu);
  const int wd = ::inotify_add_watch(impl_->inotify_fd.get(), path.c_str(), kWatchMask);
  if (wd < 0) return Error(os_reason(errno));
  impl_->watches[wd] = path;
  return {};
}

}  // namespace tamsel::platform
