// The two operations that turn a take into something to show others: building an evidence pack and
// previewing a take's certificate in the user's PDF viewer.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/evidence/evidence_pack.hpp"

namespace tamsel::ops {

// The private folder that holds certificate previews: "tamsel-preview-<uid>" in $XDG_RUNTIME_DIR when
// that names an absolute folder, else in the temporary folder. Created with mode 0700; an existing one
// must be a real folder (not a link) owned by this user, and is made private again if it is not.
[[nodiscard]] Result<std::filesystem::path> preview_folder();

// The preview file of a take: "evidence-certificate-preview-{entry id}.pdf" in the preview folder.
// Refuses an entry id that is not a UUID.
[[nodiscard]] Result<std::filesystem::path> preview_path(std::string_view entry_id);

// Builds the evidence pack of take `entry_id` of the session in `session_folder` inside `destination`
// with the key of this computer's contributor (from `credentials`), then records the build's UTC time in the
// project's config.json (re-read under its lock, so that changes made meanwhile are kept; a failure there
// does not fail the build). Returns the pack folder. Both times are read from `clock`.
[[nodiscard]] Result<std::filesystem::path> build_evidence_pack_now(
    core::CredentialStore& credentials, const std::filesystem::path& session_folder,
    std::string_view entry_id, bool include_project_file, bool include_audio, bool include_verify_text,
    const std::filesystem::path& destination, const core::Clock& clock = core::system_clock());

// Writes the certificate of take `entry_id` to its preview file in the private preview folder and
// hands it to the user's PDF viewer. Needs no signing key and changes nothing in the store.
[[nodiscard]] Status open_certificate_preview_now(const std::filesystem::path& session_folder,
                                                  std::string_view entry_id);

// Hands a written preview file to a viewer; the error names why it could not.
using PreviewOpener = std::function<Status(const std::filesystem::path&)>;

// The same with the viewer chosen by the caller (the application opens files through its own port).
[[nodiscard]] Status open_certificate_preview_now(const std::filesystem::path& session_folder,
                                                  std::string_view entry_id, const PreviewOpener& open);

}  // namespace tamsel::ops
