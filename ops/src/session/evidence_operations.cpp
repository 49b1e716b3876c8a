/*
 * Serves two requests about one ledger entry: exporting a signed evidence pack and previewing the
 * certificate as a PDF. An export opens the session, finds a signing key, builds the pack and then
 * notes the build time in the project configuration. A preview opens the session, derives the
 * certificate model, writes the PDF into a folder private to the user and hands the path to an
 * opener. That folder is checked again on each call before a path inside it is given out.
 */
#include "tamsel/ops/session/evidence_operations.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tamsel/core/error.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/evidence/certificate.hpp"
#include "tamsel/evidence/certificate_pdf.hpp"
#include "tamsel/evidence/evidence_pack.hpp"
#include "tamsel/platform/process.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) {
  return std::error_code(err, std::generic_category()).message();
}

}  // namespace

// With XDG_RUNTIME_DIR set to /run/user/1000 and effective user 1000, the result is
// /run/user/1000/tamsel-preview-1000. A value that is unset, relative or not a directory falls
// back to the temporary folder, and to /tmp when that cannot be found either.
Result<fs::path> preview_folder() {
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) base = runtime;
  }
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  const fs::path dir = base / fmt::format("tamsel-preview-{}", ::geteuid());
  const auto fail = [&](int err) {
    return Error(fmt::format("failed to prepare the preview folder {}", dir.string()), {os_error(err)});
  };
  // An existing entry is accepted here because an earlier preview leaves the folder behind; the
  // checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  struct stat st {};
  // lstat does not follow a link, so a link under this name fails the directory test below. In a
  // shared temporary folder another user may already have made the name, hence the owner test.
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error(fmt::format("failed to prepare the preview folder {}", dir.string()),
                 {"it exists but is not a private folder of this user"});
  }
  // Matters for a folder that was already there: 0755 & 077 is 055, so the mode is tightened to
  // 0700, while 0700 & 077 is 0 and needs no call.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(errno);
  return dir;
}

Result<fs::path> preview_path(std::string_view entry_id) {
  // Checked before the id becomes part of a file name and before the folder is made, so a rejected
  // id leaves nothing on disk.
  if (!evidence::is_uuid(entry_id)) {
    return Error(fmt::format("{:?} is not a checkpoint id", std::string(entry_id)));
  }
  TAMSEL_TRY_ASSIGN(dir, preview_folder());
  return dir / fmt::format("evidence-certificate-preview-{}.pdf", entry_id);
}

Result<fs::path> build_evidence_pack_now(core::CredentialStore& credentials, const fs::path& session_folder,
                                         std::string_view entry_id, bool include_project_file,
                                         bool include_audio, bool include_verify_text,
                                         const fs::path& destination, const core::Clock& clock) {
  TAMSEL_TRY_ASSIGN(project, core::store::open_project(session_folder));
  TAMSEL_TRY_ASSIGN(identity, core::keystore::find_signing_key(credentials, project.manifest.contributors,
                                                               project.entries));
  // The secret text and the key wipe themselves when they go out of scope, on every path.
  TAMSEL_TRY_ASSIGN(key, core::signing::key_from_secret(identity.secret_key.view()));

  const evidence::PackSource source{project.manifest, project.entries, project.paths.objects_dir};
  const evidence::PackOptions options{std::string(entry_id), include_project_file, include_audio,
                                      include_verify_text};
  // The contributor id and the key come from the same identity, so the pack names the contributor
  // whose key signs it.
  TAMSEL_TRY_ASSIGN(pack, evidence::build_pack(source, identity.contributor.contributor_id, key, options,
                                               destination, clock));

  // The build's time in UTC, kept with whatever the configuration holds now.
  auto now = clock.now();
  now.offset_minutes = 0;
  const std::string built_at = core::timestamp::format_rfc3339(now);
  (void)core::store::update_config(project.paths, [&](core::ProjectConfig& config) -> Status {
    // The update's status is discarded because the pack is already built: failing to note the time
    // does not turn a finished export into an error.
    config.evidence_pack_builds.push_back(built_at);
    return {};
  });
  return pack;
}

Status open_certificate_preview_now(const fs::path& session_folder, std::string_view entry_id) {
  return open_certificate_preview_now(session_folder, entry_id, [](const fs::path& path) {
    return platform::process::open_in_default_app(path);
  });
}

Status open_certificate_preview_now(const fs::path& session_folder, std::string_view entry_id,
                                    const PreviewOpener& open) {
  TAMSEL_TRY_ASSIGN(project, core::store::open_project(session_folder));
  // Comes before preview_path, so an entry that yields no model fails without a folder or file
  // being made.
  TAMSEL_TRY_ASSIGN(model, evidence::certificate_model(project.manifest, project.entries,
                                                       project.paths.objects_dir, entry_id));
  TAMSEL_TRY_ASSIGN(path, preview_path(entry_id));
  TAMSEL_TRY(evidence::write_certificate_pdf(path, model));
  // The PDF stays on disk whether or not the opener succeeds; the next preview of the same entry
  // uses the same path.
  auto opened = open(path);
  if (!opened)
    return std::move(opened).error().context(fmt::format("failed to open {}", core::display_path(path)));
  return {};
}

}  // namespace tamsel::ops
