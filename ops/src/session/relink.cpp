/*
 * Points a listed session at the folder it was moved to. The folder must hold the expected work
 * id; then a signed entry noting the move is appended to its ledger, and only after that does the
 * registry take the new path. A running watcher is told last, when the registry already names the
 * new folder.
 */
#include "tamsel/ops/session/relink.hpp"

#include "session/registry_edit.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/session/ledger_repair.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::ops {

Result<std::string> relink_session(Signing signing, const std::filesystem::path& folder,
                                   std::string_view work_id, std::string_view previous_folder,
                                   const core::Clock& clock) {
  auto opened = Result<core::OpenedProject>(core::store::open_project(folder));
  if (!opened.ok())
    return std::move(opened).context("this folder doesn't look like a Quaverlyn session").error();
  core::OpenedProject project = std::move(opened).value();

  // Compared before anything is written, so picking the wrong folder adds no entry to another
  // session's history.
  if (project.manifest.work_id != work_id) {
    return Error(
        "this folder is linked to a different session's history. Pick the exact folder this session was "
        "moved "
        "to, or remove this session from your list instead");
  }

  TAMSEL_TRY_ASSIGN(identity, core::keystore::find_signing_key(
                                  signing.credentials, project.manifest.contributors, project.entries));
  TAMSEL_TRY_ASSIGN(
      key, Result<core::signing::SigningKey>(core::signing::key_from_secret(identity.secret_key.view())));
  // The secret text is no longer needed once the key is derived, so it is cleared now rather than
  // kept through the ledger and registry work below.
  identity.secret_key.clear();

  // Recorded as the absolute folder, as setting up a session records it, so that the session is
  // found from any working directory.
  const std::string folder_text = core::store::registered_folder_text(folder);
  core::EntryDraft draft;
  draft.event_type = core::EventType::ConfigChange;
  draft.notes = "Session folder relocated on this machine, from \"" + std::string(previous_folder) +
                "\" to \"" + folder_text +
                "\". The signed history above this entry is unaffected — this only records where the folder "
                "was found afterward.";

  // Must come before the append: a new entry written after a torn tail would follow the broken
  // remainder.
  TAMSEL_TRY(repair_torn_tail(project));
  TAMSEL_TRY(core::entry_builder::append_entry(signing.ledgers, project.paths, project.manifest,
                                               identity.contributor.contributor_id, key, std::move(draft),
                                               nullptr, clock));

  TAMSEL_TRY(detail::edit_registry([&](core::Registry& reg) {
    for (auto& e : reg.projects) {
      if (e.work_id == work_id) {
        e.project_path = folder_text;
        return true;
      }
    }
    // A session that is not in the list is not added: the registry stays unwritten and the relink
    // still succeeds.
    return false;
  }));

  // A running watcher watches the new folder at once; no watcher is no failure.
  (void)daemon_client::request_rescan();
  return folder_text;
}

}  // namespace tamsel::ops
