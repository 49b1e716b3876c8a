#include "tamsel/ops/watch/watch_loop.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "tamsel/core/daw.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/session/ledger_repair.hpp"
#include "tamsel/ops/session/session_folder.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/ops/take/take.hpp"

namespace tamsel::ops::watch_loop {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

using Message = Result<platform::ChangeEvent>;

// A warning of the fingerprinting, its names' control characters escaped.
void print_warning(const std::string& line) {
  console::print_err(core::utf8::escape_controls(line));
}

// An error as one line of the watcher's output.
std::string one_line(const Error& error) {
  return core::utf8::escape_controls(error.chain());
}

std::string file_names(const std::vector<fs::path>& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += ',';
    out += shown(f.filename());
  }
  return out;
}

core::OpenedProject as_opened(core::ProjectHead project, std::optional<core::TornTail> torn_tail = {}) {
  return core::OpenedProject{std::move(project.paths),
                             std::move(project.manifest),
                             std::move(project.config),
                             {},
                             std::move(torn_tail)};
}

// Why a watch ended early, as the line printed for it; none while it may go on. Reads the pointer,
// the manifest, the configuration and the registry, never the ledger.
std::optional<std::string> still_the_same_session(core::ProjectHead& project) {
  const fs::path& folder = project.paths.project_dir;
  auto fresh = core::store::open_project_head(folder);
  if (!fresh.ok()) {
    return fmt::format("Stopped watching {}: the session no longer opens from this folder: {}", shown(folder),
                       one_line(fresh.error()));
  }
  if (fresh->manifest.work_id != project.manifest.work_id) {
    return fmt::format("Stopped watching {}: {}", shown(folder),
                       another_session_words(fresh->manifest.work_id));
  }
  // Taken off the list of sessions, or re-linked to another folder: this watch is over. A registry
  // that cannot be read says nothing either way (the run loop reports it).
  if (auto listed = core::registry::load_entries(); listed.ok()) {
    const bool still_listed = std::any_of(listed->begin(), listed->end(), [&](const core::RegistryEntry& e) {
      return e.work_id == project.manifest.work_id && e.project_path == folder.native();
    });
    if (!still_listed) {
      return fmt::format("Stopped watching {}: the session is no longer listed for this folder",
                         shown(folder));
    }
  }
  project = std::move(fresh).value();
  return std::nullopt;
}

// Repairs a torn ledger tail, printing what was cut.
Status repair(const core::ProjectHead& project, core::TornTail torn) {
  TAMSEL_TRY(repair_torn_tail(as_opened(project, std::move(torn))));
  return {};
}

// The paths of a batch that may be read as files: a regular file (links followed) is, and so is a
// path that is gone (the take reports it). A pipe or a device named like a project file would block
// or never end: it is left out with a warning and never opened.
std::vector<fs::path> readable_files(const std::vector<fs::path>& batch) {
  std::vector<fs::path> out;
  for (const auto& p : batch) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      console::print_err(fmt::format("WARNING: {} is not a regular file; it is not recorded", shown(p)));
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// Whether a take, or the repair of a torn tail, failed because the session's history lost or changed
// entries: the watch must then stop instead of trying again at every save.
bool history_refused(const Error& error) {
  return core::store::is_damaged_history(error);
}

}  // namespace

std::string shown(const fs::path& path) {
  return core::utf8::escape_controls(path.native());
}

std::string watching_line(const fs::path& folder) {
  return fmt::format(
      "Watching {} for changes to: .rpp, .als, .ardour, .ptx, .ptf, .logicx, .cpr, .reason, .rns",
      shown(folder));
}

std::string collapse_window_line(std::chrono::nanoseconds window) {
  const double seconds = static_cast<double>(window.count()) / 1e9;
  return fmt::format("Collapse window: {:.1f}s (rapid saves collapse into one checkpoint)", seconds);
}

bool is_project_file_in(const fs::path& watched_folder, const fs::path& path) {
  if (!path.has_parent_path() || path.parent_path() != watched_folder) return false;
  if (!path.has_filename() || path.filename() == "..") return false;
  const auto ext = core::daw::extension_of(path);
  return ext && core::daw::daw_name_for_extension(*ext).has_value();
}

Result<ChangedFiles> settle_and_hash(const fs::path& watched_folder, const WatchHistory& history,
                                     const std::vector<fs::path>& batch, const FingerprintOptions& options) {
  const std::vector<fs::path> files = readable_files(batch);
  // What the history recorded last for each file: it decides what changed and, with copies, lets a
  // file whose content is its newest take's be hashed before anything is written.
  std::vector<std::optional<FileDigest>> recorded;
  recorded.reserve(files.size());
  LocalPaths local_paths(watched_folder);
  for (const auto& f : files) recorded.push_back(history.newest(local_paths.text(f)));
  FingerprintOptions with_previous = options;
  if (options.objects_dir != nullptr && options.previous == nullptr) with_previous.previous = &recorded;
  TAMSEL_TRY_ASSIGN(digests, fingerprint_files(files, with_previous, print_warning));
  ChangedFiles changed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!digests[i]) continue;  // left out, with a warning
    if (recorded[i] && recorded[i]->sha256 == digests[i]->sha256) continue;
    changed.files.push_back(files[i]);
    changed.digests.push_back(std::move(digests[i]));
  }
  return changed;
}

Result<WatchEnd> run(Signing signing, core::ProjectHead project, std::chrono::nanoseconds collapse_window,
                     std::stop_token stop, std::shared_ptr<platform::ChangeNotifier> notifier,
                     const core::Clock& clock) {
  const fs::path folder = project.paths.project_dir;
  auto halt = [&](std::string why) {
    console::print_out(fmt::format("Stopped watching {}: {}", shown(folder), why));
    return WatchEnd{std::move(why)};
  };

  WatchHistory history;
  auto torn = history.catch_up(project.paths.ledger_path);
  if (!torn.ok()) return halt(one_line(torn.error()));
  if (*torn) {
    if (auto st = repair(project, std::move(**torn)); !st.ok()) {
      if (history_refused(st.error())) return halt(one_line(st.error()));
      return std::move(st).error();
    }
  }

  TAMSEL_TRY_ASSIGN(found, find_signer(signing.credentials, project.manifest, history.unrecoverable()));
  std::optional<Signer> signer = std::move(found);
  // The contributors the signer was chosen from: a rotation or a recovery changes them, and the next
  // take is then signed by whoever the key lookup picks from the new list.
  std::vector<std::string> signer_chosen_from = core::entry_builder::contributor_ids(project.manifest);

  const fs::path watched = canonical_or_given(folder);

  if (!notifier) {
    auto created = platform::ChangeNotifier::create();
    if (!created.ok()) return std::move(created).error().context("failed to create filesystem watcher");
    notifier = std::move(created).value();
  }
  auto [tx, rx] = make_channel<Message>();
  auto watch = notifier->watch(watched, [tx = std::move(tx)](Message m) { tx.send(std::move(m)); });
  if (!watch.ok()) return std::move(watch).error().context("failed to watch " + shown(watched));

  console::print_out(watching_line(folder));
  if (collapse_window.count() != 0) console::print_out(collapse_window_line(collapse_window));
  console::print_out("Press Ctrl-C to stop.");

  // Saves made while nobody watched count as changes noticed now.
  std::set<fs::path> pending;
  if (auto present = core::daw::list_project_files(watched); present.ok()) {
    pending.insert(present->begin(), present->end());
  }
  std::optional<SteadyClock::time_point> deadline;
  if (!pending.empty()) deadline = SteadyClock::now() + collapse_window;
  std::optional<std::string> ended_early;

  for (;;) {
    std::optional<Message> msg;
    const RecvStatus got = rx.recv_until(stop, deadline, msg);
    if (got == RecvStatus::Stopped || got == RecvStatus::Closed) break;
    if (got == RecvStatus::Message && msg->ok()) {
      const platform::ChangeEvent& ev = msg->value();
      if (ev.kind == platform::ChangeKind::Remove) {
        if (std::find(ev.paths.begin(), ev.paths.end(), watched) != ev.paths.end()) {
          ended_early = fmt::format("Stopped watching {}: the folder was removed or moved", shown(folder));
          break;
        }
        // A project file deleted before its batch is no longer part of it.
        for (const auto& p : ev.paths) pending.erase(p);
        if (pending.empty()) deadline.reset();
      } else if (ev.kind == platform::ChangeKind::Create || ev.kind == platform::ChangeKind::Modify ||
                 ev.kind == platform::ChangeKind::Any) {
        for (const auto& p : ev.paths) {
          if (is_project_file_in(watched, p)) pending.insert(p);
        }
        if (!deadline && !pending.empty()) deadline = SteadyClock::now() + collapse_window;
      }
    }
    if (!deadline || SteadyClock::now() < *deadline) continue;

    // The batch: the pending saves, in path order, that changed content since the newest take.
    std::vector<fs::path> batch(pending.begin(), pending.end());
    pending.clear();
    deadline.reset();

    // The session must still be this one, in this folder; then what was appended is read.
    if (auto why = still_the_same_session(project)) {
      ended_early = std::move(why);
      break;
    }
    auto tail = history.catch_up(project.paths.ledger_path);
    if (!tail.ok()) return halt(one_line(tail.error()));
    if (*tail) {
      if (auto st = repair(project, std::move(**tail)); !st.ok()) {
        if (history_refused(st.error())) return halt(one_line(st.error()));
        console::print_err("ERROR: checkpoint failed: " + one_line(st.error()));
        continue;
      }
    }

    // Each file is waited for and read once: its fingerprint serves the change check and the take.
    // A file of the batch that is gone by now is left out; a link out of the folder is not followed.
    // With copies, a file whose content is unchanged writes nothing to the content store.
    const bool keep_copies = project.config.retention_policy.store_blobs;
    FingerprintOptions options;
    options.session_folder = &project.paths.project_dir;
    options.leave_out_vanished = true;
    options.stop = stop;
    if (keep_copies) {
      options.objects_dir = &project.paths.objects_dir;
      remove_stale_temp_objects(project.paths.objects_dir, clock.now());
    }
    auto changed = settle_and_hash(watched, history, batch, options);
    if (stop.stop_requested()) break;  // stopped while the files settled: record nothing more
    if (!changed.ok()) {
      console::print_err("ERROR: checkpoint failed: " + one_line(changed.error()));
      continue;
    }
    if (changed->files.empty()) continue;

    if (!signer || core::entry_builder::contributor_ids(project.manifest) != signer_chosen_from) {
      signer.reset();
      signer_chosen_from = core::entry_builder::contributor_ids(project.manifest);
      auto fresh = find_signer(signing.credentials, project.manifest, history.unrecoverable());
      if (!fresh.ok()) {
        console::print_err("ERROR: checkpoint failed: " + one_line(fresh.error()));
        continue;
      }
      signer = std::move(fresh).value();
    }

    core::OpenedProject opened = as_opened(project);
    const TakeInputs inputs{std::move(changed->files), std::nullopt, keep_copies,
                            core::EventType::SessionSave};
    auto take =
        record_fingerprinted_take(signing, opened, *signer, inputs, std::move(changed->digests), clock);
    project.manifest = std::move(opened.manifest);
    project.config = std::move(opened.config);
    if (!take.ok()) {
      if (history_refused(take.error())) return halt(one_line(take.error()));
      console::print_err("ERROR: checkpoint failed: " + one_line(take.error()));
      continue;
    }
    history.add(take->entry);
    console::print_out(fmt::format("[{}] SessionSave files={} entry={}", take->entry.timestamp_local,
                                   file_names(take->files), take->entry.entry_hash.substr(0, 12)));
  }

  console::print_out(ended_early ? *ended_early : std::string("Stopped watching."));
  return WatchEnd{};
}

}  // namespace tamsel::ops::watch_loop
