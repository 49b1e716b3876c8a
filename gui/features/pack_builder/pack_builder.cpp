#include "features/pack_builder/pack_builder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "features/session_page/session_loader.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/ops/session/evidence_operations.hpp"
#include "tamsel/platform/user_folders.hpp"

namespace tamsel::gui::pack_builder {
namespace {

using J = ops::JobResult;

std::int64_t modified_ns(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

// The chosen take and the session the dialog works on, or nothing when it cannot work now.
struct Target {
  std::string folder;
  std::string entry_id;
};

std::optional<Target> target(GuiApp& app, const std::string& folder) {
  if (app.busy()) return std::nullopt;
  const PackView* view = prepare(app);
  if (view == nullptr || view->chosen_id.empty()) return std::nullopt;
  return Target{folder, view->chosen_id};
}

}  // namespace

std::vector<PackTakeRow> take_rows(const core::OpenedProject& project) {
  return take_rows(project.manifest, project.entries);
}

std::vector<PackTakeRow> take_rows(const core::WorkManifest& manifest,
                                   const std::vector<core::LedgerEntry>& entries) {
  std::vector<PackTakeRow> rows;
  rows.reserve(entries.size());
  for (const core::LedgerEntry& e : entries) {
    PackTakeRow row;
    row.entry_id = e.entry_id;
    row.time = e.timestamp_local;
    row.signer = "unknown";
    for (const core::Contributor& c : manifest.contributors) {
      if (c.contributor_id == e.contributor_id) {
        row.signer = c.display_name;
        break;
      }
    }
    row.note = e.notes;
    row.position = e.causal_position;
    row.file_count = e.content_refs.size();
    rows.push_back(std::move(row));
  }
  return rows;
}

float take_row_height(const PackTakeRow& row) {
  return row.note ? 62.0f : 46.0f;
}

InForce in_force(const PackChoices& choices, const evidence::CertificateModel* model) {
  InForce f;
  f.verify_txt = choices.pack_include_verify_txt;
  if (model != nullptr) {
    f.project_file =
        choices.pack_include_project_file && model->project_file && model->project_file->copy_available;
    f.audio = choices.pack_include_audio && model->audio_file && model->audio_file->copy_available;
  }
  return f;
}

int files_in_pack(const InForce& options) {
  return 2 + int{options.project_file} + int{options.audio} + int{options.verify_txt};
}

std::string files_label(const InForce& options) {
  return fmt::format("{} of 5 files", files_in_pack(options));
}

std::string take_line(std::uint64_t position, std::string_view timestamp_local) {
  return fmt::format("Take {} \u00b7 {}", position + 1, widgets::format_local_datetime(timestamp_local));
}

std::string take_subline(const PackTakeRow& row) {
  return fmt::format("{} \u00b7 {}", widgets::format_local_datetime(row.time), row.signer);
}

std::string quoted_note(std::string_view note) {
  return fmt::format("\u201c{}\u201d", note);
}

const PackView* prepare(GuiApp& app) {
  PackChoices& choices = app.pack;
  const core::OpenedProject* project = app.opened_project();
  const std::size_t count = shown_entries(app);
  if (project == nullptr || count == 0) {
    app.page.pack_open = false;
    choices.pack_take_id.reset();
    return nullptr;
  }
  if (choices.pack_take_work_id != project->manifest.work_id) {
    choices.pack_take_id.reset();
    choices.pack_take_work_id = project->manifest.work_id;
  }
  // The page keeps an index of the history, not its entries: the dialog reads them when it needs
  // them, and keeps only the rows and the model it makes of them.
  const bool own = !project->entries.empty();
  const std::string& last_hash =
      own ? project->entries.back().entry_hash : app.page_cache->history.last_entry_hash;
  PackViewCache::Key key{project->manifest.work_id, count, last_hash, choices.pack_take_id.value_or(""),
                         modified_ns(project->paths.objects_dir)};
  PackViewCache& cache = choices.view;
  if (cache.key != key) {
    std::vector<core::LedgerEntry> read;
    if (!own) {
      if (auto ledger = core::store::read_ledger(project->paths.ledger_path); ledger.ok()) {
        read = std::move(ledger->entries);
      }
    }
    const std::vector<core::LedgerEntry>& entries = own ? project->entries : read;
    // A choice that is not in this history (any more) counts as none.
    std::string chosen = entries.empty() ? std::string() : entries.back().entry_id;
    if (choices.pack_take_id) {
      for (const auto& e : entries) {
        if (e.entry_id == *choices.pack_take_id) {
          chosen = e.entry_id;
          break;
        }
      }
    }
    cache.view.rows = take_rows(project->manifest, entries);
    cache.view.list_tops.clear();
    cache.view.list_tops.reserve(cache.view.rows.size());
    float top = 0;
    for (auto it = cache.view.rows.rbegin(); it != cache.view.rows.rend(); ++it) {
      cache.view.list_tops.push_back(top);
      top += take_row_height(*it);
    }
    cache.view.list_height = top;
    cache.view.chosen_id = chosen;
    auto model = evidence::certificate_model(project->manifest, entries, project->paths.objects_dir, chosen);
    cache.view.model.reset();
    if (model.ok()) cache.view.model = std::move(model).value();
    cache.key = std::move(key);
    ++cache.models_built;
  }
  return &cache.view;
}

void choose(GuiApp& app, const std::string& entry_id) {
  app.pack.pack_take_id = entry_id;
  if (const auto* project = app.opened_project()) app.pack.pack_take_work_id = project->manifest.work_id;
}

void close(GuiApp& app) {
  app.page.pack_open = false;
  app.pack.pack_take_id.reset();
}

bool build(GuiApp& app, const std::string& folder) {
  auto t = target(app, folder);
  if (!t || app.ports.picker == nullptr) return false;
  const InForce options = in_force(app.pack, app.pack.view.view.model ? &*app.pack.view.view.model : nullptr);
  PickRequest request;
  request.title = std::string(kPickerTitle);
  request.start_folder = platform::user_folders::desktop_folder();
  auto destination = app.ports.picker->pick_folder(request);
  if (!destination) return false;
  return started_from(
      app,
      start_session_job<J::EvidencePackBuilt>(
          app, JobKind::BuildEvidencePack, NoticePlace::Page, "build the evidence pack", folder,
          [credentials = app.credentials(), t = *t, options, destination = *destination](ops::Sender<J> tx) {
            ops::build_evidence_pack(*credentials, t.folder, t.entry_id, options.project_file, options.audio,
                                     options.verify_txt, destination, std::move(tx));
          }),
      JobDialog::EvidencePack);
}

bool preview(GuiApp& app, const std::string& folder) {
  auto t = target(app, folder);
  if (!t) return false;
  Opener* opener = app.ports.opener;
  return started_from(
      app,
      start_session_job<J::CertificatePreviewOpened>(
          app, JobKind::OpenCertificate, NoticePlace::Page, "open the certificate preview", folder,
          [t = *t, opener](ops::Sender<J> tx) {
            Status opened = ops::open_certificate_preview_now(
                t.folder, t.entry_id, [opener](const std::filesystem::path& p) {
                  if (opener == nullptr)
                    return Status(Error("no viewer is available to open " + core::display_path(p)));
                  return opener->open(p);
                });
            tx.send(J::CertificatePreviewOpened{std::move(opened)});
          }),
      JobDialog::EvidencePack);
}

}  // namespace tamsel::gui::pack_builder
