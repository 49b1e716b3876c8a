#include "tamsel/gui/model/opened_session.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "features/session_page/session_header.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/gui/model/probes.hpp"

namespace tamsel::gui {
namespace {

core::OpenedProject* shown_project(GuiApp& app) {
  if (!app.opened) return nullptr;
  return std::get_if<core::OpenedProject>(&*app.opened);
}

}  // namespace

ShownSession shown_session(const GuiApp& app) {
  ShownSession shown;
  if (app.opened) {
    shown.project = std::get_if<core::OpenedProject>(&*app.opened);
    shown.error = std::get_if<std::string>(&*app.opened);
  }
  shown.cache = app.page_cache ? &*app.page_cache : nullptr;
  shown.has_key = app.has_key;
  shown.watched = app.watcher_polled;
  return shown;
}

session_page::TakeStart take_start(GuiApp& app) {
  return {app.jobs, app.registry, app.signing_parts(), app.ports.clock};
}

std::size_t shown_entries(const GuiApp& app) {
  return shown_session(app).entries();
}

namespace {

// Starts the history check of `folder` on workers, to be taken over by the check its opening
// starts once the page has opened.
void start_early_check(GuiApp& app, const std::string& folder) {
  auto unwanted = std::make_shared<std::atomic<bool>>(false);
  auto rx = launch_probe<EarlyCheckAnswer>(
      app,
      [folder, unwanted] {
        // It verifies every signature on every core, behind the window, as the check does.
        run_behind_the_window();
        EarlyCheckAnswer answer;
        if (auto pointer = core::pointer::read_pointer(std::filesystem::path(folder) / ".tamsel")) {
          if (auto paths = core::store::project_paths(folder, pointer->work_id)) {
            // Made private first, as the check makes them, so that the stamps are those it leaves.
            core::store::make_store_private(*paths);
            answer.ledger = stamp_of(paths->ledger_path);
            answer.manifest = stamp_of(paths->manifest_path);
          }
        }
        if (auto verified = ops::verify_history(folder, unwanted.get()))
          answer.verified = std::move(*verified);
        return answer;
      },
      EarlyCheckAnswer{});
  app.session_loading.early_check = EarlyCheck{
      folder, std::make_shared<ops::Receiver<EarlyCheckAnswer>>(std::move(rx)), std::move(unwanted)};
}

}  // namespace

void drop_early_check(GuiApp& app) {
  auto& early = app.session_loading.early_check;
  if (!early) return;
  early->unwanted->store(true, std::memory_order_relaxed);
  early.reset();
}

std::optional<EarlyCheck> take_early_check(GuiApp& app, const std::string& folder) {
  auto& early = app.session_loading.early_check;
  if (!early || early->folder != folder) {
    drop_early_check(app);
    return std::nullopt;
  }
  return std::exchange(early, std::nullopt);
}

void request_session_read(GuiApp& app, const std::string& folder, bool quiet, bool keep_outcome) {
  SessionLoading& loading = app.session_loading;
  // The opening of a session starts its history check once the page has opened (but for a reread
  // an operation asked for that keeps its outcome): the check's reading and verifying are begun now,
  // beside the page's read, instead of after it.
  if (!quiet) {
    drop_early_check(app);
    if (!(keep_outcome && session_shown(app, folder))) start_early_check(app, folder);
  }
  loading.generation += 1;
  loading.folder = folder;
  loading.quiet = quiet;
  // A reader that fails without answering (it could only run out of memory) answers with an error.
  LoadedSession failed;
  failed.generation = loading.generation;
  failed.folder = folder;
  failed.quiet = quiet;
  failed.keep_outcome = keep_outcome;
  failed.error = "failed to read the session in " + folder;
  failed.failure_line = failed.error;
  loading.rx = launch_probe<LoadedSession>(
      app,
      [folder, generation = loading.generation, quiet, keep_outcome,
       work_id = listed_work_id(app.registry, folder)] {
        // A reread because the files changed is waited on by nobody.
        if (quiet) run_behind_the_window();
        return read_session(folder, generation, quiet, keep_outcome, work_id);
      },
      std::move(failed));
  app.repaint_requested = true;
}

bool reading_session(const GuiApp& app, const std::string& folder) {
  const SessionLoading& loading = app.session_loading;
  return loading.rx.has_value() && !loading.quiet && loading.folder == folder;
}

std::optional<LoadedSession> take_session_read(GuiApp& app) {
  SessionLoading& loading = app.session_loading;
  if (!loading.rx) return std::nullopt;
  auto loaded = loading.rx->try_recv();
  if (!loaded) return std::nullopt;
  loading.rx.reset();
  app.repaint_requested = true;
  if (loaded->generation != loading.generation) {
    free_on_worker(app.ports.jobs, std::move(*loaded));
    return std::nullopt;
  }
  return loaded;
}

void show_session_read(GuiApp& app, LoadedSession loaded) {
  static std::uint64_t shown = 0;
  PageCache cache;
  cache.generation = ++shown;
  cache.folder = loaded.folder;
  cache.files = loaded.files;
  if (loaded.project) {
    cache.history = std::move(loaded.history);
    cache.contributors = contributors_by_id(loaded.project->manifest);
    app.opened = OpenedSession(std::in_place_type<core::OpenedProject>, std::move(*loaded.project));
  } else {
    cache.failure = loaded.failure;
    cache.failure_line = std::move(loaded.failure_line);
    app.opened = OpenedSession(std::in_place_type<std::string>, std::move(loaded.error));
  }
  if (app.page_cache && app.page_cache->folder == cache.folder) {
    if (loaded.quiet) {
      cache.watcher_repolls = app.page_cache->watcher_repolls;
      cache.last_watcher_poll = app.page_cache->last_watcher_poll;
    }
    // A problem found in this session's history stays on show; a history that changed since is
    // checked again, and only a check that finds nothing clears it.
    cache.history_problem = std::move(app.page_cache->history_problem);
    if (cache.history_problem && loaded.project && cache.history_problem->ledger != cache.files.ledger) {
      app.history_check_due = cache.folder;
      app.history_check_due_quiet = false;
    }
  }
  app.opened_path = loaded.folder;
  if (app.page_cache) free_on_worker(app.ports.jobs, std::move(*app.page_cache));
  app.page_cache = std::move(cache);
  refresh_header_identities(app);
}

void refresh_header_identities(GuiApp& app) {
  const core::OpenedProject* project = app.opened_project();
  if (project == nullptr || !app.page_cache) return;
  PageCache& cache = *app.page_cache;
  const auto verified = cache.history_problem ? cache.history_problem->verified : std::nullopt;
  auto identities = session_page::header_identities(project->manifest, cache.history.introductions, verified);
  cache.signed_by = std::move(identities.signed_by);
  cache.signer = std::move(identities.signer);
}

void show_opened_project(GuiApp& app, const std::string& folder, core::OpenedProject project) {
  LoadedSession loaded;
  loaded.folder = folder;
  loaded.files = stamp_session(project.paths);
  loaded.history = index_history(project.entries, kHistoryRowGap);
  // The page shows the index; the parsed entries are not kept.
  std::vector<core::LedgerEntry>().swap(project.entries);
  loaded.project = std::move(project);
  show_session_read(app, std::move(loaded));
}

void follow_session_files(GuiApp& app) {
  core::OpenedProject* project = shown_project(app);
  if (project == nullptr || !app.page_cache || app.session_loading.rx) return;
  PageCache& cache = *app.page_cache;
  const SessionFiles now = stamp_session(project->paths);
  if (now == cache.files) return;
  if (now.ledger != cache.files.ledger || now.pointer != cache.files.pointer) {
    request_session_read(app, cache.folder, true, false);
    return;
  }
  // The small files are read at once; one that does not read is left to a whole reread.
  if (now.manifest != cache.files.manifest) {
    auto manifest = core::store::load_manifest(project->paths.manifest_path);
    if (!manifest.ok()) {
      request_session_read(app, cache.folder, true, false);
      return;
    }
    project->manifest = std::move(*manifest);
    cache.contributors = contributors_by_id(project->manifest);
    refresh_header_identities(app);
  }
  if (now.config != cache.files.config) {
    auto config = core::store::load_config(project->paths.config_path);
    if (!config.ok()) {
      request_session_read(app, cache.folder, true, false);
      return;
    }
    project->config = std::move(*config);
  }
  cache.files = now;
  app.repaint_requested = true;
}

void follow_watcher_answer(GuiApp& app) {
  constexpr int kMostRepolls = 10;
  constexpr auto kRepollInterval = std::chrono::seconds(1);
  const core::OpenedProject* project = app.opened_project();
  if (project == nullptr || !app.page_cache || app.watcher_poll_rx || !app.watcher_polled) return;
  PageCache& cache = *app.page_cache;
  if (*app.watcher_polled == project->config.checkpoint_policy.watched()) return;
  const auto now = std::chrono::steady_clock::now();
  if (cache.watcher_repolls >= kMostRepolls || now - cache.last_watcher_poll < kRepollInterval) return;
  ++cache.watcher_repolls;
  cache.last_watcher_poll = now;
  start_watcher_poll(app, project->manifest.work_id);
}

bool session_shown(const GuiApp& app, const std::string& folder) {
  return shown_session(app).shown(folder);
}

}  // namespace tamsel::gui
