/*
 * Watches a session folder and records a take when project files directly in it are saved. The
 * notifier's callback sends change events into a channel; the run loop gathers matching paths in a
 * set until a deadline, then handles them as one batch. For a batch it reopens the session, drops
 * files whose content equals their newest recorded hash, looks up the signer again if the
 * contributors changed, and records the rest. A batch that fails is printed and the watch goes on,
 * while a lost session ends it with a printed reason and an ok status.
 */
#include "tamsel/ops/take/cmd_watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "tamsel/core/daw.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/session/ledger_repair.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/ops/take/settle.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/platform/change_notifier.hpp"

namespace tamsel::ops::cmd_watch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string file_names(const std::vector<fs::path>& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += ',';
    out += core::utf8::lossy(f.filename().native());
  }
  return out;
}

using Message = Result<platform::ChangeEvent>;

// Why a watch ended early, as the line printed for it; none while it may go on.
std::optional<std::string> still_the_same_session(core::OpenedProject& project) {
  const fs::path& folder = project.paths.project_dir;
  // Reopening from disk picks up entries, settings and contributors that changed since the last
  // batch.
  auto fresh = core::store::open_project(folder);
  if (!fresh.ok()) {
    return fmt::format("Stopped watching {}: the session no longer opens from this folder: {}",
                       core::display_path(folder), fresh.error().chain());
  }
  if (fresh->manifest.work_id != project.manifest.work_id) {
    return fmt::format("Stopped watching {}: the folder now belongs to another session ({})",
                       core::display_path(folder), fresh->manifest.work_id);
  }
  // Taken off the list of sessions, or re-linked to another folder: this watch is over. A registry
  // that cannot be read says nothing either way (the run loop reports it).
  if (auto listed = core::registry::load_entries(); listed.ok()) {
    // Both the id and the folder must match in one entry; the path is compared as text, with no
    // links resolved here.
    const bool still_listed = std::any_of(listed->begin(), listed->end(), [&](const core::RegistryEntry& e) {
      return e.work_id == project.manifest.work_id && e.project_path == folder.native();
    });
    if (!still_listed) {
      return fmt::format("Stopped watching {}: the session is no longer listed for this folder",
                         core::display_path(folder));
    }
  }
  // Replaced only once the checks have passed. `folder` refers into `project`, so it no longer
  // stands for the old value after this.
  project = std::move(fresh).value();
  return std::nullopt;
}

}  // namespace

std::string watching_line(const fs::path& folder) {
  return fmt::format(
      "Watching {} for changes to: .rpp, .als, .ardour, .ptx, .ptf, .logicx, .cpr, .reason, .rns",
      core::display_path(folder));
}

std::string collapse_window_line(std::chrono::nanoseconds window) {
  const double seconds = static_cast<double>(window.count()) / 1e9;
  // One decimal is kept: 1,500,000,000 ns prints as 1.5s, and 40 ms as 0.0s.
  return fmt::format("Collapse window: {:.1f}s (rapid saves collapse into one checkpoint)", seconds);
}

bool is_project_file_in(const fs::path& watched_folder, const fs::path& path) {
  // The parent must equal the watched folder exactly, so files in subfolders do not count and both
  // paths must be spelled the same way.
  if (!path.has_parent_path() || path.parent_path() != watched_folder) return false;
  // "/music/.." has "/music" as its parent and would pass the check above.
  if (!path.has_filename() || path.filename() == "..") return false;
  const auto ext = core::daw::extension_of(path);
  return ext && core::daw::daw_name_for_extension(*ext).has_value();
}

// True when the file should go into a take. The outcome of the wait is ignored: a file still
// changing is hashed as it stands.
bool settle_and_hash(const fs::path& watched_folder, const std::vector<core::LedgerEntry>& entries,
                     const fs::path& file) {
  (void)wait_until_settled(file, kTakeSettleParams);
  const std::string rel = local_path_text(watched_folder, file);
  auto digest = hash_file(file);
  // A file that cannot be hashed counts as changed, which leaves the decision to record_take.
  if (!digest.ok()) return true;
  // Searched from the back, so the newest entry naming this path decides. After contents A, B, a
  // return to A is a change, although an older entry holds A.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    for (const auto& ref : e->content_refs) {
      if (ref.storage.local_path == rel) return ref.sha256_hash != digest->sha256;
    }
  }
  return true;
}

Status run(core::OpenedProject project, std::chrono::nanoseconds collapse_window,
           std::shared_ptr<const std::atomic<bool>> running, const core::Clock& clock) {
  if (project.torn_tail) TAMSEL_TRY(repair_torn_tail(project));

  // Looked up before the watch starts, so a failed lookup ends the run here and not at the first
  // save.
  TAMSEL_TRY_ASSIGN(found, find_signer(project));
  std::optional<Signer> signer = std::move(found);
  // The contributors the signer was chosen from: a rotation or a recovery changes them, and the next
  // take is then signed by whoever the key lookup picks from the new list.
  std::vector<std::string> signer_chosen_from = core::entry_builder::contributor_ids(project.manifest);

  // Event paths are compared with this form; printed lines keep the folder as the session gives
  // it.
  const fs::path watched = canonical_or_given(project.paths.project_dir);

  auto [tx, rx] = make_channel<Message>();
  auto created = platform::ChangeNotifier::create([tx = std::move(tx)](Message m) { tx.send(std::move(m)); });
  if (!created.ok()) return std::move(created).error().context("failed to create filesystem watcher");
  std::unique_ptr<platform::ChangeNotifier> notifier = std::move(created).value();
  if (auto st = notifier->watch(watched); !st.ok()) {
    notifier.reset();
    return std::move(st).error().context("failed to watch " + core::display_path(watched));
  }

  console::print_out(watching_line(project.paths.project_dir));
  if (collapse_window.count() != 0) console::print_out(collapse_window_line(collapse_window));
  console::print_out("Press Ctrl-C to stop.");

  std::set<fs::path> pending;
  std::optional<Clock::time_point> deadline;
  std::optional<std::string> ended_early;

  for (;;) {
    if (!running->load()) break;

    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kWaitSlice);
    if (deadline) {
      // Rounded up and held to at least 1 ms, so 0.3 ms left, or a deadline already past, never
      // gives a zero wait. The upper bound lets the loop look at `running` once per slice even in
      // a long window.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(kWaitSlice));
    }
    std::optional<Message> msg;
    const RecvStatus got = rx.recv_timeout(timeout, msg);
    if (got == RecvStatus::Closed) break;
    if (got == RecvStatus::Message && msg->ok()) {
      const platform::ChangeEvent& ev = msg->value();
      if (ev.kind == platform::ChangeKind::Remove &&
          std::find(ev.paths.begin(), ev.paths.end(), watched) != ev.paths.end()) {
        ended_early = fmt::format("Stopped watching {}: the folder was removed or moved",
                                  core::display_path(project.paths.project_dir));
        break;
      }
      // Removing a project file starts no batch by itself.
      if (ev.kind == platform::ChangeKind::Create || ev.kind == platform::ChangeKind::Modify ||
          ev.kind == platform::ChangeKind::Any) {
        for (const auto& p : ev.paths) {
          if (is_project_file_in(watched, p)) pending.insert(p);
        }
        // Only the first save sets the deadline; later ones do not extend it. With a 2 s window,
        // saves at 0 s and 1.5 s form one batch at 2 s. A zero window is due at once, in this same
        // pass.
        if (!deadline && !pending.empty()) deadline = Clock::now() + collapse_window;
      }
    }
    if (!deadline || Clock::now() < *deadline) continue;

    // The batch: the pending saves, in path order, that changed content since the newest take.
    std::vector<fs::path> batch(pending.begin(), pending.end());
    // Cleared before the slow work, so saves arriving meanwhile start a batch of their own. A
    // batch that fails below is not retried until its files change again.
    pending.clear();
    deadline.reset();

    // The session must still be this one, in this folder; then everything is read afresh.
    if (auto why = still_the_same_session(project)) {
      ended_early = std::move(why);
      break;
    }
    if (project.torn_tail) {
      if (auto st = repair_torn_tail(project); !st.ok()) {
        console::print_err("ERROR: checkpoint failed: " + st.error().chain());
        continue;
      }
    }
    std::vector<fs::path> changed;
    for (const auto& p : batch) {
      if (settle_and_hash(watched, project.entries, p)) changed.push_back(p);
    }
    if (changed.empty()) continue;
    if (!running->load()) break;  // stopped while the files settled: record nothing more

    if (!signer || core::entry_builder::contributor_ids(project.manifest) != signer_chosen_from) {
      // Emptied before the lookup: if that fails, the next batch tries again even though the
      // contributor list now matches.
      signer.reset();
      signer_chosen_from = core::entry_builder::contributor_ids(project.manifest);
      auto fresh = find_signer(project);
      if (!fresh.ok()) {
        console::print_err("ERROR: checkpoint failed: " + fresh.error().chain());
        continue;
      }
      signer = std::move(fresh).value();
    }

    auto take = record_take(project, *signer, changed, project.config.retention_policy.store_blobs,
                            core::EventType::SessionSave, std::nullopt, clock);
    if (!take.ok()) {
      console::print_err("ERROR: checkpoint failed: " + take.error().chain());
      continue;
    }
    project.entries.push_back(take->entry);
    console::print_out(fmt::format("[{}] SessionSave files={} entry={}", take->entry.timestamp_local,
                                   file_names(take->files), take->entry.entry_hash.substr(0, 12)));
  }

  console::print_out(ended_early ? *ended_early : std::string("Stopped watching."));
  // Stopped while the receiving end of the channel still exists.
  notifier.reset();
  return {};
}

}  // namespace tamsel::ops::cmd_watch
