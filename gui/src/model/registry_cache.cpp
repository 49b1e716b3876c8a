/*
 * Keeps the last reading of the session registry and decides when to read it again. Without a job
 * launcher, shown rereads on the calling thread once the file's stamp has changed. With one, a
 * reading runs on a worker and moves from in_flight_ to arrived_ when it is received, and from
 * there to shown_ in refresh, so the shown list moves on only when refresh is called.
 */
#include "tamsel/gui/model/registry_cache.hpp"

#include <utility>

namespace tamsel::gui {
namespace {

std::optional<FileStamp> registry_stamp() {
  const auto path = core::registry::registry_path();
  return path ? stamp_of(*path) : std::nullopt;
}

// A static empty reading, so that shown can return a valid reference before the first reading has
// arrived.
const RegistryReading& nothing_read() {
  static const RegistryReading none;
  return none;
}

}  // namespace

RegistryReading read_registry_now() {
  RegistryReading r;
  // The stamp before the read: a change while reading is seen the next time.
  r.stamp = registry_stamp();
  auto loaded = core::registry::load_entries();
  if (loaded.ok()) {
    r.entries = std::move(loaded).value();
  } else {
    r.unreadable = loaded.error().chain();
  }
  return r;
}

const RegistryReading& RegistryCache::shown() {
  if (jobs_ == nullptr && (shown_ == nullptr || shown_->stamp != registry_stamp())) {
    // A list handed out earlier in this frame stays valid until the next reading replaces this one.
    previous_ = std::exchange(shown_, std::make_shared<const RegistryReading>(read_registry_now()));
  }
  return shown_ != nullptr ? *shown_ : nothing_read();
}

const std::vector<core::RegistryEntry>& RegistryCache::entries() {
  return shown().entries;
}

const std::optional<std::string>& RegistryCache::unreadable() {
  return shown().unreadable;
}

std::optional<RegistryProblem> RegistryCache::problem() {
  const std::optional<std::string>& why = unreadable();
  if (!why) return std::nullopt;
  return RegistryProblem{std::string(kRegistryUnreadable), *why,
                         *why + "\n\n" + std::string(kRegistryUnreadableNote)};
}

const std::vector<core::RegistryEntry>& RegistryCache::current() {
  if (jobs_ == nullptr) return entries();
  // A reading in flight may have begun before the latest invalidate; due_ records that, and the
  // loop then waits for one more. If no worker starts, start_reading fills arrived_ itself and the
  // second wait returns at once.
  take_finished(true);
  while (due_ && !in_flight_) {
    start_reading(false);
    take_finished(true);
  }
  // Handed out without moving it to shown_, so the list on show does not change until refresh.
  if (arrived_ != nullptr) return arrived_->entries;
  return shown().entries;
}

void RegistryCache::invalidate() {
  if (jobs_ == nullptr) {
    shown_.reset();
    return;
  }
  if (in_flight_) {
    // Many invalidations during one reading lead to a single further reading.
    due_ = true;
  } else {
    start_reading(false);
  }
}

void RegistryCache::read_on_workers(JobLauncher* jobs) {
  jobs_ = jobs;
  if (jobs_ != nullptr && !in_flight_) start_reading(false);
}

void RegistryCache::start_reading(bool behind_the_window) {
  due_ = false;
  auto [tx, rx] = ops::make_channel<RegistryReading>();
  in_flight_ = std::move(rx);
  // Whatever happens, one answer: a reading that throws says why the registry did not read.
  const Status started = jobs_->launch([tx = std::move(tx), behind_the_window] {
    if (behind_the_window) run_behind_the_window();
    try {
      tx.send(read_registry_now());
    } catch (const std::exception& e) {
      RegistryReading failed;
      failed.unreadable = std::string("reading the list of sessions failed: ") + e.what();
      tx.send(std::move(failed));
    }
  });
  // No worker could start: read here rather than show nothing.
  if (!started.ok()) {
    // Nobody will send on this channel, so keeping the receiver would make later calls take the
    // reading for one still running.
    in_flight_.reset();
    arrived_ = std::make_shared<const RegistryReading>(read_registry_now());
  }
}

void RegistryCache::take_finished(bool wait) {
  if (!in_flight_) return;
  std::optional<RegistryReading> answer;
  const auto status = wait ? in_flight_->recv_timeout(std::chrono::hours(24), answer)
                           : in_flight_->recv_timeout(std::chrono::seconds(0), answer);
  if (status == ops::RecvStatus::Timeout) return;
  // A channel closed without an answer ends the reading too; whatever arrived before stays.
  in_flight_.reset();
  if (answer) arrived_ = std::make_shared<const RegistryReading>(std::move(*answer));
}

bool RegistryCache::refresh() {
  if (jobs_ == nullptr) return false;
  take_finished(false);
  if (due_ && !in_flight_) start_reading(false);
  bool changed = false;
  if (arrived_ != nullptr) {
    // The list shown until now may hold hundreds of thousands of sessions: freed behind the window.
    free_on_worker(jobs_, std::exchange(shown_, std::move(arrived_)));
    changed = true;
  }
  // Compared after the swap, so a reading that was already outdated when it arrived starts the
  // next one here.
  if (!in_flight_ && shown_ != nullptr && shown_->stamp != registry_stamp()) start_reading(true);
  return changed;
}

std::optional<std::string> registered_work_id(const std::vector<core::RegistryEntry>& entries,
                                              std::string_view folder) {
  for (const auto& e : entries) {
    if (e.project_path == folder) return e.work_id;
  }
  return std::nullopt;
}

}  // namespace tamsel::gui
