#include "tamsel/ops/take/take.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "tamsel/core/daw.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/session/ledger_repair.hpp"
#include "tamsel/ops/take/fingerprint.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

namespace {

// Files per thread below which looking at them on more threads costs more than it saves.
constexpr std::size_t kFilesPerThread = 128;

// How often a take looks its signer up again when the contributors keep changing under it.
constexpr int kSignerLookups = 3;

// The path's components, without the empty one a trailing separator yields.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// Prints a warning of the take with the control characters of its names escaped.
void print_warning(const std::string& line) {
  console::print_err(core::utf8::escape_controls(line));
}

std::optional<std::string_view> daw_of_reference(const core::ContentReference& ref) {
  if (ref.content_type != core::ContentType::DawSession) return std::nullopt;
  const auto ext = core::daw::extension_of(fs::path(ref.storage.local_path));
  if (!ext) return std::nullopt;
  return core::daw::daw_name_for_extension(*ext);
}

// Announces a storage milestone the content store, of `size` bytes, has newly passed and remembers
// it in config.json. The decision is made on the configuration as it is on disk now, under its lock,
// so that a notice recorded meanwhile by another writer is neither repeated nor erased.
void announce_milestone(core::OpenedProject& project, const core::CoreResult<std::uint64_t>& size) {
  if (!size.ok()) return;
  const std::uint64_t bytes = *size;

  std::optional<std::uint64_t> milestone;
  bool decided = false;
  auto written = core::store::update_config(project.paths, [&](core::ProjectConfig& config) -> Status {
    decided = true;
    milestone = crossed_milestone(bytes, config.retention_policy);
    if (!milestone) return Error("unchanged");
    config.retention_policy.last_notified_milestone_gb = *milestone;
    return {};
  });
  if (!decided) {
    // The configuration could not be read under its lock: decide on the one the take started from.
    milestone = crossed_milestone(bytes, project.config.retention_policy);
  }
  if (!milestone) return;
  console::print_err(fmt::format(
      "NOTE: this project's saved-file storage has passed {} GB. Run `tamsel retention` to review or adjust "
      "what's kept.",
      *milestone));
  if (!written.ok()) {
    print_warning("WARNING: failed to record the storage milestone notice: " + written.error().chain());
    return;
  }
  project.config.retention_policy.last_notified_milestone_gb = *milestone;
}

// For each file (by its recorded path), the fingerprint its newest take recorded, if any.
std::vector<std::optional<FileDigest>> previous_fingerprints(const std::vector<core::LedgerEntry>& entries,
                                                             const std::vector<std::string>& local_paths) {
  std::vector<std::optional<FileDigest>> found(local_paths.size());
  // The files still looked for, by recorded path (a path may be given more than once).
  std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
  wanted.reserve(local_paths.size());
  for (std::size_t i = 0; i < local_paths.size(); ++i) wanted[local_paths[i]].push_back(i);
  for (auto e = entries.rbegin(); e != entries.rend() && !wanted.empty(); ++e) {
    for (const auto& ref : e->content_refs) {
      const auto it = wanted.find(ref.storage.local_path);
      if (it == wanted.end()) continue;
      for (const std::size_t i : it->second) found[i] = FileDigest{ref.sha256_hash, ref.byte_size};
      wanted.erase(it);
    }
  }
  return found;
}

}  // namespace

LocalPaths::LocalPaths(const fs::path& session_folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(session_folder, ec);
  folder_ = components(ec ? session_folder : resolved);
  if (!ec) resolved_folder_ = std::move(resolved).native();
}

const LocalPaths::Folder& LocalPaths::folder(const fs::path& parent) {
  const auto found = folders_.find(parent.native());
  if (found != folders_.end()) return found->second;
  Folder f;
  std::error_code ec;
  fs::path resolved = fs::canonical(parent, ec);
  if (!ec) {
    // Where it lies against the session folder, when that resolved too: both are canonical, so
    // comparing their texts is comparing their components.
    const std::string& text = resolved.native();
    if (resolved_folder_ && text == *resolved_folder_) {
      f.inside = std::string();
    } else if (resolved_folder_) {
      const std::string prefix = *resolved_folder_ == "/" ? "/" : *resolved_folder_ + "/";
      if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0)
        f.inside = core::utf8::lossy(std::string_view(text).substr(prefix.size())) + "/";
    }
    f.resolved = std::move(resolved);
  }
  return folders_.emplace(parent.native(), std::move(f)).first->second;
}

namespace {

// The text after a path's last separator (the whole text when it has none), and the text up to and
// including that separator (empty when it has none). Two paths with the same text before their
// last separator and a name after it lie in the same folder as parent_path gives it.
std::pair<std::string_view, std::string_view> split_at_last_separator(const fs::path& file) {
  const std::string_view text = file.native();
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return {text, std::string_view()};
  return {text.substr(slash + 1), text.substr(0, slash + 1)};
}

// Whether the last component of a path is a name: not empty (a trailing separator), "." or "..".
bool names_a_file(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::string LocalPaths::text_of(const fs::path& file, const Folder* known) const {
  const std::string_view name = split_at_last_separator(file).first;
  std::optional<fs::path> full;
  if (names_a_file(name)) {
    struct stat st {};
    // A file that is not there does not resolve, and is compared as given.
    if (::lstat(file.c_str(), &st) != 0) {
      full = file;
    } else if (!S_ISLNK(st.st_mode)) {
      // A file that is not a link resolves to its folder's canonical form and its own name; the
      // folder is resolved once for all its files. A link is resolved whole: it may lead anywhere.
      const Folder* f = known;
      if (f == nullptr) {
        fs::path parent = file.parent_path();
        if (parent.empty()) parent = ".";
        f = &folders_.at(parent.native());
      }
      if (f->resolved) {
        if (!resolved_folder_) {
          full = *f->resolved / name;
        } else if (f->inside) {
          return *f->inside + core::utf8::lossy(name);
        } else if ((*f->resolved / name).native() == *resolved_folder_) {
          return std::string();  // the session folder itself
        } else {
          return core::utf8::lossy(file.native());
        }
      }
    }
  }
  const auto parts = components(full ? *full : canonical_or_given(file));
  bool inside = parts.size() >= folder_.size();
  for (std::size_t i = 0; inside && i < folder_.size(); ++i) inside = folder_[i] == parts[i];
  if (!inside) return core::utf8::lossy(file.native());
  std::string out;
  for (std::size_t i = folder_.size(); i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += core::utf8::lossy(parts[i].native());
  }
  return out;
}

std::vector<std::string> LocalPaths::texts(const std::vector<fs::path>& files) {
  // The folders first, each once, on this thread: a file whose text up to its last separator is the
  // one before's lies in the same folder, and costs no parsing of its path. Then the files on every
  // core, each looked at on its own (a look costs microseconds, and a take may hold thousands).
  std::vector<const Folder*> folder_of(files.size(), nullptr);
  std::optional<std::string_view> last_prefix;
  const Folder* last = nullptr;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto [name, prefix] = split_at_last_separator(files[i]);
    if (names_a_file(name) && last_prefix == prefix) {
      folder_of[i] = last;
      continue;
    }
    const fs::path parent = files[i].parent_path();
    const Folder& f = folder(parent.empty() ? fs::path(".") : parent);
    if (names_a_file(name)) {
      folder_of[i] = &f;
      last = &f;
      last_prefix = prefix;
    }
  }
  std::vector<std::string> out(files.size());
  core::parallel::for_each_chunk(files.size(), 0, kFilesPerThread, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = text_of(files[i], folder_of[i]);
  });
  return out;
}

std::string LocalPaths::text(const fs::path& file) {
  const fs::path parent = file.parent_path();
  return text_of(file, &folder(parent.empty() ? fs::path(".") : parent));
}

std::string local_path_text(const fs::path& session_folder, const fs::path& file) {
  return LocalPaths(session_folder).text(file);
}

void remove_stale_temp_objects(const fs::path& objects_dir, const core::timestamp::Instant& now) {
  core::UniqueFd dir(::open(objects_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  DIR* listing = ::fdopendir(::dup(dir.get()));
  if (listing == nullptr) return;
  const std::int64_t cutoff =
      now.seconds - std::chrono::duration_cast<std::chrono::seconds>(kTempObjectMaxAge).count();
  while (const dirent* d = ::readdir(listing)) {
    const std::string_view name = d->d_name;
    if (name.substr(0, kTempObjectPrefix.size()) != kTempObjectPrefix) continue;
    struct stat st {};
    if (::fstatat(dir.get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec < cutoff) (void)::unlinkat(dir.get(), d->d_name, 0);
  }
  ::closedir(listing);
}

std::optional<std::uint64_t> crossed_milestone(std::uint64_t bytes, const core::RetentionPolicy& policy) {
  const std::uint64_t whole_gb = bytes >> 30;
  std::optional<std::uint64_t> best;
  for (const std::uint64_t m : policy.storage_milestones_gb) {
    if (m > whole_gb) continue;
    if (policy.last_notified_milestone_gb && m <= *policy.last_notified_milestone_gb) continue;
    if (!best || m > *best) best = m;
  }
  return best;
}

namespace {

Result<Signer> signer_of(Result<core::keystore::SigningIdentity> found) {
  TAMSEL_TRY_ASSIGN(identity, std::move(found));
  TAMSEL_TRY_ASSIGN(key, core::signing::key_from_secret(identity.secret_key.view()));
  identity.secret_key.clear();
  return Signer{identity.contributor.contributor_id, std::move(key)};
}

}  // namespace

Result<Signer> find_signer(core::CredentialStore& credentials, const core::OpenedProject& project) {
  return signer_of(
      core::keystore::find_signing_key(credentials, project.manifest.contributors, project.entries));
}

Result<Signer> find_signer(core::CredentialStore& credentials, const core::WorkManifest& manifest,
                           const std::set<std::string>& unrecoverable) {
  return signer_of(core::keystore::find_signing_key(credentials, manifest.contributors, unrecoverable));
}

namespace {

// For each file, its reference as far as it is known before the file is read: a new id, the kind of
// content its extension tells, and where the content is kept.
std::vector<core::ContentReference> reference_drafts(const std::vector<fs::path>& files, bool keep_copies) {
  std::vector<core::ContentReference> refs(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    core::ContentReference& ref = refs[i];
    ref.ref_id = core::uuid::new_v4();
    ref.content_type = core::daw::content_type_for_extension(core::daw::extension_of(files[i]).value_or(""));
    ref.storage.location = keep_copies ? "blob_store" : "local_only";
    ref.storage.encrypted = false;
  }
  return refs;
}

// Builds the entry of the take's fingerprinted files, whose recorded paths are `local_paths`, and
// appends it. `refs` holds each file's reference_drafts when they were made beforehand, else nothing.
Result<RecordedTake> append_take(Signing signing, core::OpenedProject& project, const Signer& signer,
                                 const TakeInputs& take, std::vector<std::optional<FileDigest>> digests,
                                 std::vector<std::string> local_paths,
                                 std::vector<core::ContentReference> refs, const core::Clock& clock) {
  const std::vector<fs::path>& files = take.files;
  const bool keep_copies = keeps_copies(take, project);
  // With copies, every copy of the take is in the content store by now: its size, for the storage
  // milestone, is measured while the entry is built and appended.
  std::optional<core::CoreResult<std::uint64_t>> store_size;
  std::optional<core::parallel::Beside> measuring;
  if (keep_copies) {
    measuring.emplace([&store_size, objects = project.paths.objects_dir] {
      store_size.emplace(core::fsutil::directory_size(objects));
    });
  }
  core::EntryDraft draft;
  draft.event_type = take.event_type;
  draft.notes = take.notes;
  if (refs.size() != files.size()) refs = reference_drafts(files, keep_copies);
  draft.content_refs.reserve(files.size());
  std::vector<fs::path> recorded;
  recorded.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!digests[i]) continue;  // left out, with a warning
    core::ContentReference& ref = refs[i];
    ref.sha256_hash = std::move(digests[i]->sha256);
    ref.byte_size = digests[i]->byte_size;
    ref.storage.local_path = std::move(local_paths[i]);
    draft.content_refs.push_back(std::move(ref));
    recorded.push_back(files[i]);
  }
  if (recorded.empty()) return Error(std::string(kNothingToRecord));
  core::DawContext context;
  context.os = std::string(kTakeOs);
  for (const auto& ref : draft.content_refs) {
    if (auto name = daw_of_reference(ref)) {
      context.daw_name = std::string(*name);
      break;
    }
  }
  draft.daw_context = std::move(context);

  // The signer was chosen from the project's contributors as opened. When a key rotation or an
  // identity recovery lands while the files are read, the take is signed by whoever the key lookup
  // picks now, never by the contributor that was handed over or declared lost.
  std::vector<std::string> chosen_from = core::entry_builder::contributor_ids(project.manifest);
  // The draft is moved from only once an entry is built of it: a refusal leaves it for the next try.
  auto appended =
      core::entry_builder::append(signing.ledgers, project.paths, project.manifest, signer.contributor_id,
                                  signer.key, std::move(draft), &chosen_from, clock);
  for (int attempt = 0;
       attempt < kSignerLookups && !appended.ok() && appended.error().is(ErrorCode::ContributorsChanged);
       ++attempt) {
    // The same history again, by the paths it was opened at: never what the pointer names by now.
    TAMSEL_TRY_ASSIGN(fresh, core::store::reopen_project(project.paths));
    TAMSEL_TRY_ASSIGN(now, find_signer(signing.credentials, fresh));
    project.manifest = std::move(fresh.manifest);
    project.entries = std::move(fresh.entries);
    chosen_from = core::entry_builder::contributor_ids(project.manifest);
    appended =
        core::entry_builder::append(signing.ledgers, project.paths, project.manifest, now.contributor_id,
                                    now.key, std::move(draft), &chosen_from, clock);
  }
  TAMSEL_TRY_ASSIGN(committed, std::move(appended));
  core::LedgerEntry& entry = committed.entry;
  // The take stands once its entry is committed; a manifest left behind is brought forward by the
  // next take.
  if (committed.manifest_not_updated) {
    console::print_err(fmt::format(
        "WARNING: the take was signed as ledger entry {}, but the project's manifest could not be updated "
        "(the next take brings it up to date): {}",
        entry.entry_hash.substr(0, 12), committed.manifest_not_updated->chain()));
  }
  if (keep_copies) {
    measuring->wait();
    announce_milestone(project, *store_size);
  }
  return RecordedTake{std::move(entry), std::move(recorded)};
}

}  // namespace

bool keeps_copies(const TakeInputs& inputs, const core::OpenedProject& project) {
  return inputs.keep_copies.value_or(project.config.retention_policy.store_blobs);
}

Result<RecordedTake> record_take(Signing signing, core::OpenedProject& project, const Signer& signer,
                                 const TakeInputs& take, const core::Clock& clock,
                                 const TakeControls& controls) {
  const std::vector<fs::path>& files = take.files;
  const bool copies = keeps_copies(take, project);
  LocalPaths paths(project.paths.project_dir);
  std::vector<std::string> local_paths;
  // With copies, the files' newest fingerprints are looked up by their recorded paths before they
  // are read.
  if (copies) local_paths = paths.texts(files);
  // What the entry needs besides the fingerprints is made while the files are read.
  std::vector<core::ContentReference> refs;
  core::parallel::Beside preparing([&] {
    if (!copies) local_paths = paths.texts(files);
    refs = reference_drafts(files, copies);
  });

  FingerprintOptions options;
  options.session_folder = &project.paths.project_dir;
  options.leave_out_vanished = controls.leave_out_vanished;
  options.stop = controls.stop;
  std::vector<std::optional<FileDigest>> previous;
  if (copies) {
    options.objects_dir = &project.paths.objects_dir;
    remove_stale_temp_objects(project.paths.objects_dir, clock.now());
    previous = previous_fingerprints(project.entries, local_paths);
    options.previous = &previous;
  }
  auto fingerprinted = fingerprint_files(files, options, print_warning);
  preparing.wait();
  TAMSEL_TRY_ASSIGN(digests, std::move(fingerprinted));
  return append_take(signing, project, signer, take, std::move(digests), std::move(local_paths),
                     std::move(refs), clock);
}

Result<RecordedTake> record_fingerprinted_take(Signing signing, core::OpenedProject& project,
                                               const Signer& signer, const TakeInputs& take,
                                               std::vector<std::optional<FileDigest>> digests,
                                               const core::Clock& clock) {
  std::vector<std::string> local_paths = LocalPaths(project.paths.project_dir).texts(take.files);
  return append_take(signing, project, signer, take, std::move(digests), std::move(local_paths), {}, clock);
}

Result<TakeSignedTexts> sign_take(Signing signing, const fs::path& folder, TakeInputs take,
                                  const core::Clock& clock) {
  TAMSEL_TRY_ASSIGN(project, core::store::open_project(folder));
  TAMSEL_TRY_ASSIGN(repaired, repair_torn_tail(project));
  TAMSEL_TRY_ASSIGN(signer, find_signer(signing.credentials, project));

  TAMSEL_TRY_ASSIGN(files, core::daw::list_project_files(folder));
  files.insert(files.end(), std::make_move_iterator(take.files.begin()),
               std::make_move_iterator(take.files.end()));
  if (files.empty()) return Error("no known DAW project files found in " + core::display_path(folder));
  take.files = std::move(files);

  TAMSEL_TRY_ASSIGN(recorded, record_take(signing, project, signer, take, clock));
  TakeSignedTexts texts;
  texts.summary = fmt::format("Saved {} file(s).", recorded.files.size());
  texts.status = fmt::format("Saved and signed as ledger entry {}.", recorded.entry.entry_hash.substr(0, 12));
  texts.repaired = std::move(repaired);
  return texts;
}

}  // namespace tamsel::ops
