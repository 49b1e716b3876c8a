/*
 * Prepares what the evidence pack dialog shows and starts its two jobs, building the pack and
 * previewing the certificate. On each call prepare makes a key from the project, its history and
 * the chosen take, and compares it with the key of the cached view. When they differ, make_view
 * reads the ledger, on a worker if there is a launcher, and take_answer keeps the result only if
 * its key is still current. build and preview go through prepare as well, so they start only from
 * a view that matches the present state.
 */
#include "features/pack_builder/pack_builder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "features/pack_builder/pack_builder_state.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/ops/session/evidence_operations.hpp"
#include "tamsel/platform/user_folders.hpp"

namespace tamsel::gui::pack_builder {
namespace {

// Gives -1 when the path cannot be read, so a missing folder still makes a usable key that changes
// once the folder appears. A time of 5 seconds and 7 nanoseconds becomes 5000000007.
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

std::optional<Target> target(PackBuilderState& state, const PackParts& parts, const std::string& folder) {
  if (parts.jobs.busy()) return std::nullopt;
  // prepare may take in an answer or start a worker here. A ready frame always has its view, since
  // equal keys have equal work ids, so the view can be read once ready is known.
  const auto frame = prepare(state, parts);
  if (!frame || !frame->ready || frame->view->chosen_id.empty()) return std::nullopt;
  return Target{folder, frame->view->chosen_id};
}

// Puts `answer` on show when it was made for `key`; otherwise it is dropped. Either way what is no
// longer shown is freed on a worker.
void take_answer(PackBuilderState& state, const PackParts& parts, PackAnswer answer, const PackViewKey& key) {
  PackViewCache& cache = state.view;
  parts.host.repaint();
  // A matching key is not enough: if the choice goes from one take to another and back, the first
  // run was told to stop in between and its answer is incomplete, although its key fits again.
  if (answer.abandoned || answer.key != key) {
    free_on_worker(parts.launcher, std::move(answer));
    return;
  }
  // The view and its key are replaced together, because prepare trusts the key to describe the
  // view.
  free_on_worker(parts.launcher, std::exchange(cache.view, std::move(answer.view)));
  cache.key = std::move(answer.key);
}

// Asks for the view of `key`: on a worker behind the window, or at once without a launcher.
void ask_for_view(PackBuilderState& state, const PackParts& parts, const core::OpenedProject& project,
                  const PackViewKey& key) {
  PackViewCache& cache = state.view;
  ++cache.models_built;
  if (parts.launcher == nullptr) {
    take_answer(state, parts, make_view(key, project.manifest, project.paths), key);
    return;
  }
  // Each run gets a flag of its own, so that stopping one cannot stop the next.
  cache.asked = key;
  cache.unwanted = std::make_shared<std::atomic<bool>>(false);
  // A worker that ends without answering (it could only run out of memory) answers with an error.
  PackAnswer failed{key, {}, false};
  failed.view.error = fmt::format("failed to read {}", core::display_path(project.paths.ledger_path));
  // The worker gets copies of the manifest and the paths and never touches the project, which may
  // be closed or replaced while it reads.
  cache.making = launch_probe<PackAnswer>(
      *parts.launcher,
      [key, manifest = project.manifest, paths = project.paths, unwanted = cache.unwanted] {
        // Verifying a long chain takes every core: the window's thread comes first.
        run_behind_the_window();
        return make_view(key, manifest, paths, unwanted.get());
      },
      std::move(failed));
}

}  // namespace

// Signer 0 is kept for "unknown", so the contributor at index k in ids_ has its name at k + 1 in
// signers_.
PackRows::PackRows(const core::WorkManifest& manifest) {
  signers_.emplace_back("unknown");
  for (const core::Contributor& c : manifest.contributors) {
    ids_.push_back(c.contributor_id);
    signers_.push_back(c.display_name);
  }
}

void PackRows::add(std::span<const core::LedgerEntry> entries, unsigned threads) {
  // Where each entry's texts go, worked out first; then the rows are made and their texts copied in
  // place on every core, each entry's independently of the others'.
  const std::size_t first_row = rows_.size();
  rows_.resize(first_row + entries.size());
  std::size_t text_size = texts_.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const core::LedgerEntry& e = entries[i];
    // An offset, not a pointer, so it stays right when texts_ moves as it grows. An entry with an
    // id of 3 bytes, a time of 5 and no note puts the next one 8 bytes further.
    rows_[first_row + i].text = text_size;
    text_size += e.entry_id.size() + e.timestamp_local.size() + (e.notes ? e.notes->size() : 0);
  }
  // At least doubles, because add runs once per chunk and an exact fit would copy all the earlier
  // texts each time. With a capacity of 1000 and a need of 1100, it reserves 2000.
  if (text_size > texts_.capacity()) texts_.reserve(std::max(text_size, texts_.capacity() * 2));
  texts_.resize(text_size);
  // Both buffers have their final size before the threads start, and each entry writes only its
  // own row and its own stretch of text, so no lock is needed.
  core::parallel::for_each_chunk(entries.size(), threads, 256, [&](std::size_t begin, std::size_t end) {
    char* texts = texts_.data();
    for (std::size_t i = begin; i < end; ++i) {
      const core::LedgerEntry& e = entries[i];
      Row& row = rows_[first_row + i];
      row.position = e.causal_position;
      row.file_count = e.content_refs.size();
      row.id_size = static_cast<std::uint32_t>(e.entry_id.size());
      row.time_size = static_cast<std::uint32_t>(e.timestamp_local.size());
      row.has_note = e.notes.has_value();
      row.note_size = e.notes ? static_cast<std::uint32_t>(e.notes->size()) : 0;
      // The first contributor of that id, as the manifest lists them; none: "unknown".
      for (std::size_t k = 0; k < ids_.size(); ++k) {
        if (ids_[k] == e.contributor_id) {
          row.signer = static_cast<std::uint32_t>(k + 1);
          break;
        }
      }
      // The order is id, time, note with nothing between them; entry_id and operator[] find the
      // parts by adding up the sizes in that order.
      char* at = std::copy(e.entry_id.begin(), e.entry_id.end(), texts + row.text);
      at = std::copy(e.timestamp_local.begin(), e.timestamp_local.end(), at);
      if (e.notes) std::copy(e.notes->begin(), e.notes->end(), at);
    }
  });
}

// Gives back the room left over from doubling. Meant for after the last add.
void PackRows::shrink_to_fit() {
  rows_.shrink_to_fit();
  texts_.shrink_to_fit();
}

// The result points into texts_, so it is valid only until the rows are added to, shrunk or
// destroyed.
std::string_view PackRows::entry_id(std::size_t i) const {
  return std::string_view(texts_).substr(rows_[i].text, rows_[i].id_size);
}

PackTakeRow PackRows::operator[](std::size_t i) const {
  const Row& r = rows_[i];
  const std::string_view texts(texts_);
  PackTakeRow row;
  row.entry_id = texts.substr(r.text, r.id_size);
  row.time = texts.substr(r.text + r.id_size, r.time_size);
  row.signer = signers_[r.signer];
  // An empty note is still a note: has_note decides, not the size, and such a row gets the taller
  // height.
  if (r.has_note) row.note = std::string(texts.substr(r.text + r.id_size + r.time_size, r.note_size));
  row.position = r.position;
  row.file_count = r.file_count;
  return row;
}

PackRows take_rows(const core::OpenedProject& project) {
  return take_rows(project.manifest, project.entries);
}

PackRows take_rows(const core::WorkManifest& manifest, const std::vector<core::LedgerEntry>& entries) {
  PackRows rows(manifest);
  rows.add(entries);
  return rows;
}

float take_row_height(bool has_note) {
  return has_note ? 62.0f : 46.0f;
}

float take_row_height(const PackTakeRow& row) {
  return take_row_height(row.note.has_value());
}

// An option counts only if it is ticked and the take has a copy to include. Without a model only
// the verify text can be in force.
InForce in_force(const PackBuilderState& choices, const evidence::CertificateModel* model) {
  InForce f;
  f.verify_txt = choices.pack_include_verify_txt;
  if (model != nullptr) {
    f.project_file =
        choices.pack_include_project_file && model->project_file && model->project_file->copy_available;
    f.audio = choices.pack_include_audio && model->audio_file && model->audio_file->copy_available;
  }
  return f;
}

// Two files are in each pack and every option adds one: the project file and the verify text make
// "4 of 5 files".
int files_in_pack(const InForce& options) {
  return 2 + int{options.project_file} + int{options.audio} + int{options.verify_txt};
}

std::string files_label(const InForce& options) {
  return fmt::format("{} of 5 files", files_in_pack(options));
}

// Positions count from 0, so position 0 reads "Take 1".
std::string take_line(std::uint64_t position, std::string_view timestamp_local) {
  return fmt::format("Take {} \u00b7 {}", position + 1, widgets::format_local_datetime(timestamp_local));
}

std::string take_subline(const PackTakeRow& row) {
  return fmt::format("{} \u00b7 {}", widgets::format_local_datetime(row.time), row.signer);
}

std::string quoted_note(std::string_view note) {
  return fmt::format("\u201c{}\u201d", note);
}

PackAnswer make_view(PackViewKey key, const core::WorkManifest& manifest, const core::ProjectPaths& paths,
                     const std::atomic<bool>* unwanted, unsigned threads) {
  PackAnswer answer{std::move(key), {}, false};
  // Relaxed order is enough, as the flag only asks for a stop and no other data is handed over
  // with it.
  auto gone = [unwanted] { return unwanted != nullptr && unwanted->load(std::memory_order_relaxed); };
  const std::string& choice = answer.key.chosen_id;
  PackRows rows(manifest);
  // The chain is verified up to the chosen take, or to the end while it has not come (the newest
  // entry is then the take): as the whole model is made from the entries up to it. The check takes
  // each chunk over, and verifies it on the other cores while the next one is read.
  core::verify::ChainCheck check(manifest.contributors, threads);
  std::set<std::string> signers;
  std::optional<core::LedgerEntry> chosen;
  std::optional<core::LedgerEntry> newest;
  auto read = scan_ledger_file(paths.ledger_path, [&](std::vector<core::LedgerEntry>& chunk) {
    // An unwanted run goes on through the file but keeps nothing more; the flag is read again
    // after the scan.
    if (gone() || chunk.empty()) return;
    rows.add(chunk, threads);
    // Copied here because the chunk is moved into the check further down.
    newest = chunk.back();
    // Once the take is found, later chunks only add rows. If chunks held 100 entries and the
    // choice were the 130th, the check would get the first chunk whole and 30 entries of the
    // second.
    if (!chosen) {
      std::size_t upto = chunk.size();
      for (std::size_t i = 0; i < chunk.size() && !choice.empty(); ++i) {
        if (chunk[i].entry_id == choice) {
          upto = i + 1;
          chosen = chunk[i];
          break;
        }
      }
      // Signers are counted over the same entries as the check gets, and before the chunk is moved
      // away.
      for (std::size_t i = 0; i < upto; ++i) signers.insert(chunk[i].contributor_id);
      chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(upto), chunk.end());
      check.add(std::move(chunk));
    }
  });
  if (gone()) {
    answer.abandoned = true;
    return answer;
  }
  if (!read.ok()) {
    answer.view.error = read.error().chain();
    return answer;
  }
  PackView& view = answer.view;
  rows.shrink_to_fit();
  view.rows = std::move(rows);
  view.list_tops.reserve(view.rows.size());
  // Summed in double: a float running sum of a long history's row heights drifts past 2^24 px.
  double top = 0;
  // The list shows the newest take first, so list_tops[0] belongs to the last row. Heights of 46,
  // 62 and 46 from oldest to newest give tops of 0, 46 and 108, and a list height of 154.
  for (std::size_t i = view.rows.size(); i-- > 0;) {
    view.list_tops.push_back(static_cast<float>(top));
    top += take_row_height(view.rows.has_note(i));
  }
  view.list_height = static_cast<float>(top);
  // A choice that is not in the ledger falls back to the newest take. The answer's key keeps the
  // id that was asked for, so prepare finds it matching and does not ask again.
  const std::optional<core::LedgerEntry>& take = chosen ? chosen : newest;
  if (take) {
    view.chosen_id = take->entry_id;
    view.model = evidence::take_certificate_model(manifest, *take, check.report().issue.has_value(),
                                                  signers.size(), paths.objects_dir);
  }
  return answer;
}

// Never waits for a running worker: until its answer comes, the frame is not ready and may carry
// the former view.
std::optional<PackFrame> prepare(PackBuilderState& state, const PackParts& parts) {
  PackBuilderState& choices = state;
  const core::OpenedProject* project = parts.shown.project;
  const std::size_t count = parts.shown.entries();
  if (project == nullptr || count == 0) {
    state.pack_open = false;
    choices.pack_take_id.reset();
    return std::nullopt;
  }
  // A take chosen in another project means nothing in this one, so it is forgotten as soon as the
  // project changes.
  if (choices.pack_take_work_id != project->manifest.work_id) {
    choices.pack_take_id.reset();
    choices.pack_take_work_id = project->manifest.work_id;
  }
  // The entries may not be loaded although the count is above zero; the last hash then comes from
  // the cached history, so the cache must be there in that case.
  const std::string& last_hash = !project->entries.empty() ? project->entries.back().entry_hash
                                                           : parts.shown.cache->history.last_entry_hash;
  PackViewKey key{project->manifest.work_id, count, last_hash, choices.pack_take_id.value_or(""),
                  modified_ns(project->paths.objects_dir)};
  PackViewCache& cache = choices.view;
  if (cache.making) {
    if (auto answer = cache.making->try_recv()) {
      // Cleared before the answer is judged, so that if it is dropped, the request below can start
      // at once for the present key.
      cache.making.reset();
      cache.asked.reset();
      take_answer(state, parts, std::move(*answer), key);
    } else if (cache.asked != key) {
      // Its answer will be dropped: the worker may stop keeping what it reads.
      cache.unwanted->store(true, std::memory_order_relaxed);
    }
  }
  // One run at a time: a key that changes meanwhile waits for the running one to end. A failed
  // read is stored under its key too, so it is not tried again on every frame.
  if (!cache.making && cache.key != key) ask_for_view(state, parts, *project, key);

  PackFrame frame;
  frame.ready = cache.key == key;
  // While a new view is made, the old one of the same project stays on show; one of another
  // project is not shown.
  if (cache.key && cache.key->work_id == key.work_id) frame.view = &cache.view;
  if (frame.ready) {
    frame.chosen = cache.view.chosen_id;
  } else if (choices.pack_take_id) {
    frame.chosen = *choices.pack_take_id;
  } else if (frame.view != nullptr) {
    frame.chosen = frame.view->chosen_id;
  }
  return frame;
}

void choose(PackBuilderState& state, const core::OpenedProject* project, const std::string& entry_id) {
  state.pack_take_id = entry_id;
  // Stored with the choice, or the next prepare would take it for one made in another project and
  // drop it.
  if (project != nullptr) state.pack_take_work_id = project->manifest.work_id;
}

void close(PackBuilderState& state) {
  state.pack_open = false;
  state.pack_take_id.reset();
}

bool build(PackBuilderState& state, const PackParts& parts, const std::string& folder) {
  // Checked before the picker opens, so that nobody picks a folder for a pack that cannot be built
  // now.
  auto t = target(state, parts, folder);
  if (!t || parts.picker == nullptr) return false;
  // target has just found the cached view ready, so its model belongs to the chosen take. The
  // options are fixed here, and the job gets its own copy.
  const InForce options = in_force(state, state.view.view.model ? &*state.view.view.model : nullptr);
  PickRequest request;
  request.title = std::string(kPickerTitle);
  request.start_folder = platform::user_folders::desktop_folder();
  auto destination = parts.picker->pick_folder(request);
  if (!destination) return false;
  // The job uses only what it captured. It dereferences the credentials, so the caller must have
  // supplied them.
  return started_from(
      parts.jobs,
      start_session_job(parts.jobs, parts.registry, operation::build_evidence_pack, NoticePlace::Page,
                        "build the evidence pack", folder,
                        [credentials = parts.credentials, t = *t, options, destination = *destination] {
                          return ops::build_evidence_pack_now(*credentials, t.folder, t.entry_id,
                                                              options.project_file, options.audio,
                                                              options.verify_txt, destination);
                        }),
      JobDialog::EvidencePack);
}

bool preview(PackBuilderState& state, const PackParts& parts, const std::string& folder) {
  auto t = target(state, parts, folder);
  if (!t) return false;
  // Taken out of `parts` so that the job holds just this pointer; the opener has to live until the
  // job ends. Without one, the job reports an error in place of opening the file.
  Opener* opener = parts.opener;
  return started_from(parts.jobs,
                      start_session_job(parts.jobs, parts.registry, operation::open_certificate,
                                        NoticePlace::Page, "open the certificate preview", folder,
                                        [t = *t, opener] {
                                          return ops::open_certificate_preview_now(
                                              t.folder, t.entry_id, [opener](const std::filesystem::path& p) {
                                                if (opener == nullptr)
                                                  return Status(Error("no viewer is available to open " +
                                                                      core::display_path(p)));
                                                return opener->open(p);
                                              });
                                        }),
                      JobDialog::EvidencePack);
}

void on_built(PackBuilderState& state, Jobs& jobs, std::filesystem::path folder) {
  jobs.outcome = success(fmt::format("Evidence pack built at {}.", core::display_path(folder)));
  state.pack_open = false;
  state.pack_take_id.reset();
}

// Nothing to clear: unlike a finished pack, a preview leaves the dialog open with its chosen take.
void on_preview_opened() {}

}  // namespace tamsel::gui::pack_builder
