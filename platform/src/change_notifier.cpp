/*
 * Turns inotify records into ChangeEvent calls on the sinks of watched paths, from one background
 * thread. create() sets up the inotify descriptor and the stop event before it starts that thread,
 * which then sleeps in poll() on both. watch() and unwatch() change the shared maps from the
 * callers' threads while handle() reads them, so one mutex guards them. A Watch shares ownership
 * of its notifier and removes its sink when it ends, so the notifier outlives its watches.
 */
#include "tamsel/platform/change_notifier.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/platform/wake_event.hpp"

namespace tamsel::platform {

namespace fs = std::filesystem;

namespace {

// Opening, reading and attribute changes are left out, so a sink that reads the folder causes no
// events of its own. IN_Q_OVERFLOW, IN_IGNORED and IN_UNMOUNT need no bit here: the kernel sends
// them unasked.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string os_reason(int err) {
  return core::IoError::from_errno(err).text();
}

// Every entry directly in a folder, for the notifications the kernel had to drop.
std::vector<fs::path> list_folder(const fs::path& dir) {
  // A folder that cannot be read gives an empty list instead of an exception, which would end the
  // program on the notifier's thread.
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

struct Subscriber {
  fs::path root;
  ChangeSink sink;
};

}  // namespace

struct ChangeNotifier::Impl {
  core::UniqueFd inotify_fd;
  WakeEvent stop;
  std::thread thread;

  // Sinks are called with `mu` held, so that a watch that has been dropped is never called again.
  std::mutex mu;
  // inotify hands out the same descriptor when one folder is watched twice, hence the inner map:
  // watches 1 and 2 on one folder share an entry, and the kernel's watch goes only with the later
  // of the two.
  std::map<int, std::map<std::uint64_t, Subscriber>> by_wd;  // watch descriptor -> its watches
  std::map<std::uint64_t, int> wd_of;                        // watch -> its descriptor
  // Starts at 1, so that the 0 left in a moved-from Watch names no watch.
  std::uint64_t next_id = 1;
  bool failed = false;  // the thread has ended on an error; no more watches are taken

  // The thread uses the members, so it has to be joined before they are destroyed.
  ~Impl() {
    if (thread.joinable()) {
      stop.raise();
      thread.join();
    }
  }

  // Needs `mu` held by the caller. An empty name stands for the watched path itself.
  void send(const std::map<std::uint64_t, Subscriber>& subscribers, ChangeKind kind, const fs::path& name) {
    for (const auto& [id, s] : subscribers) {
      ChangeEvent ev;
      ev.kind = kind;
      ev.paths.push_back(name.empty() ? s.root : s.root / name);
      s.sink(std::move(ev));
    }
  }

  void handle(const inotify_event& ev) {
    std::lock_guard lock(mu);
    // An overflow record carries no watch's descriptor (wd is -1), so it has to be dealt with
    // before the lookup below.
    if (ev.mask & IN_Q_OVERFLOW) {
      for (const auto& [wd, subscribers] : by_wd) {
        for (const auto& [id, s] : subscribers) {
          ChangeEvent all;
          all.kind = ChangeKind::Any;
          all.paths = list_folder(s.root);
          if (!all.paths.empty()) s.sink(std::move(all));
        }
      }
      return;
    }
    // Records may still be queued for a descriptor that unwatch() has removed, among them the
    // IN_IGNORED caused by the removal itself.
    auto it = by_wd.find(ev.wd);
    if (it == by_wd.end()) return;
    if (ev.mask & IN_IGNORED) {
      by_wd.erase(it);  // the folder is gone: its sinks are dropped, their queues learn it
      return;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      send(it->second, ChangeKind::Remove, {});
      return;
    }
    const fs::path name = ev.len > 0 && ev.name[0] != '\0' ? fs::path(ev.name) : fs::path();
    if (ev.mask & IN_CREATE) {
      send(it->second, ChangeKind::Create, name);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO)) {
      send(it->second, ChangeKind::Modify, name);
    } else if (ev.mask & IN_DELETE) {
      send(it->second, ChangeKind::Remove, name);
    } else {
      send(it->second, ChangeKind::Other, name);
    }
  }

  // Tells every watch why nothing more will come, then drops every sink.
  void fail(const Error& error) {
    std::lock_guard lock(mu);
    for (const auto& [wd, subscribers] : by_wd) {
      for (const auto& [id, s] : subscribers) s.sink(error);
    }
    by_wd.clear();
    failed = true;
  }

  void loop() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_fd.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        fail(Error("failed to wait for file-system changes", {os_reason(errno)}));
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(inotify_fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fail(Error("failed to read file-system changes", {os_reason(errno)}));
        return;
      }
      // Records vary in length, as the name is padded with NULs and `len` counts the padding:
      // "ab.txt" takes a 16-byte header and 16 bytes of name, so the next record starts 32 bytes
      // on.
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

Result<std::shared_ptr<ChangeNotifier>> ChangeNotifier::create() {
  auto impl = std::make_unique<Impl>();
  impl->inotify_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->inotify_fd.valid()) return Error(os_reason(errno));
  TAMSEL_TRY_ASSIGN(stop, WakeEvent::create());
  impl->stop = std::move(stop);
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error& e) {
    return Error("failed to start the change-notifier thread", {e.what()});
  }
  return std::shared_ptr<ChangeNotifier>(new ChangeNotifier(std::move(impl)));
}

Result<ChangeNotifier::Watch> ChangeNotifier::watch(const fs::path& path, ChangeSink sink) {
  std::lock_guard lock(impl_->mu);
  if (impl_->failed) return Error("the change notifier has stopped");
  // The kernel may queue records as soon as this returns. With the lock held, handle() cannot look
  // the descriptor up before its sink is stored.
  const int wd = ::inotify_add_watch(impl_->inotify_fd.get(), path.c_str(), kWatchMask);
  if (wd < 0) return Error(os_reason(errno));
  const std::uint64_t id = impl_->next_id++;
  impl_->by_wd[wd].emplace(id, Subscriber{path, std::move(sink)});
  impl_->wd_of[id] = wd;
  return Watch(shared_from_this(), id);
}

void ChangeNotifier::unwatch(std::uint64_t id) {
  std::optional<Subscriber> dropped;  // destroyed after the lock is let go
  std::lock_guard lock(impl_->mu);
  auto at = impl_->wd_of.find(id);
  if (at == impl_->wd_of.end()) return;
  const int wd = at->second;
  impl_->wd_of.erase(at);
  auto it = impl_->by_wd.find(wd);
  if (it == impl_->by_wd.end()) return;  // the kernel already dropped the watch
  if (auto s = it->second.find(id); s != it->second.end()) {
    dropped.emplace(std::move(s->second));
    it->second.erase(s);
  }
  if (it->second.empty()) {
    ::inotify_rm_watch(impl_->inotify_fd.get(), wd);
    impl_->by_wd.erase(it);
  }
}

ChangeNotifier::Watch::Watch(Watch&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

ChangeNotifier::Watch& ChangeNotifier::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ChangeNotifier::Watch::~Watch() {
  release();
}

void ChangeNotifier::Watch::release() {
  if (owner_) owner_->unwatch(id_);
  owner_.reset();
}

}  // namespace tamsel::platform
