// Evidence packs: a folder that lets anyone check, without this system, what a session looked like at
// one take and who signed it: copies of the take's files from the content store, ledger.json (the
// history up to the take), certificate.pdf, optionally verify.txt, and signature.json, an Ed25519
// signature over the fingerprints of all the other files.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/content_reference.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/signing.hpp"

namespace tamsel::evidence {

// The slug of a project title for a pack folder name: lower-cased, every character that is neither
// alphabetic nor numeric turned into "-", runs of "-" collapsed and trimmed; "session" when nothing
// is left or there is no title.
[[nodiscard]] std::string title_slug(const std::optional<std::string>& title);

// "{slug}_{date}_evidence" where the date is the first ten bytes of the take's timestamp. Refuses a
// timestamp that does not begin with a calendar date (YYYY-MM-DD), so that nothing but the slug and
// a date reaches the file system.
[[nodiscard]] Result<std::string> pack_folder_name(const std::optional<std::string>& title,
                                                   std::string_view timestamp_local);

// True for 64 lowercase hexadecimal characters.
[[nodiscard]] bool is_sha256_hex(std::string_view text);

// True for a hyphenated UUID text (8-4-4-4-12 hexadecimal digits).
[[nodiscard]] bool is_uuid(std::string_view text);

// The last component of a recorded local path as text, invalid UTF-8 replaced by U+FFFD; empty when
// the path has none. Both "/" and "\" separate components: histories made on Windows record paths
// such as "Audio\take1.wav".
[[nodiscard]] std::string last_path_component(std::string_view local_path);

// The name under which a recorded file is copied into a pack: the last component of its local path,
// refused unless it is a plain file name (not empty, not "." or "..", no "/" and no NUL).
[[nodiscard]] Result<std::string> pack_copy_name(std::string_view local_path);

// What the pack builder asks for.
struct PackOptions {
  std::string entry_id;
  // Copy the take's first project file (daw_session) into the pack.
  bool include_project_file = false;
  // Copy the take's first audio file (audio_bounce) into the pack.
  bool include_audio = false;
  // Write verify.txt.
  bool include_verify_text = false;
};

// The body of signature.json.
struct PackSignature {
  std::string digest;
  std::string signature;
  std::string signed_by_contributor_id;
};

// What a pack is built from: the project as it was read when it was opened.
struct PackSource {
  const core::WorkManifest& manifest;
  std::span<const core::LedgerEntry> entries;  // the whole ledger, in ledger order
  std::filesystem::path objects_dir;           // the project's content store
};

// The pretty JSON text of signature.json (two-space indentation, no final line feed).
[[nodiscard]] std::string signature_json(const PackSignature& signature);

// The pretty JSON text of ledger.json: schema_version "0.2", the export time, the manifest and the
// given entries, all members in their stored order.
[[nodiscard]] std::string ledger_json(const core::WorkManifest& manifest,
                                      std::span<const core::LedgerEntry> entries,
                                      std::string_view exported_at);

// Copies the saved copy of `ref` from the content store into the pack folder under its file name and
// appends its digest (the recorded hash). The copy is hashed while it is written, in one read pass
// with the writing on a thread of its own: when its content does not match the recorded hash the
// copy fails, naming the file.
[[nodiscard]] Status copy_saved_file(const std::filesystem::path& objects_dir,
                                     const core::ContentReference& ref, const std::filesystem::path& pack_dir,
                                     std::vector<core::PackFileDigest>& digests);

// Reads a file just written into the pack back from disk and appends its digest.
[[nodiscard]] Status record_file_digest(const std::filesystem::path& pack_dir,
                                        const std::filesystem::path& file,
                                        std::vector<core::PackFileDigest>& digests);

// Builds the evidence pack of the take `options.entry_id` inside `destination` and returns the pack
// folder's path. The pack is assembled in a hidden staging folder of a short name of its own
// (".tamsel-pack-" and eight hexadecimal digits) beside its final place, locked for as long as the
// build runs, and moved there only when complete: a failed build leaves nothing behind, and staging
// folders that builds killed midway left in `destination` (unlocked ones) are removed first.
// Anything at the pack's path fails the build with "{} already exists. ..."; a look-up of that path
// that fails otherwise (a destination that is a file, a name too long) with "failed to create {}"
// over the system's error. `signer_id` and `key` are the contributor whose key is on this computer.
// ledger.json's export time is read from `clock`.
[[nodiscard]] Result<std::filesystem::path> build_pack(const PackSource& source, std::string_view signer_id,
                                                       const core::signing::SigningKey& key,
                                                       const PackOptions& options,
                                                       const std::filesystem::path& destination,
                                                       const core::Clock& clock = core::system_clock());

}  // namespace tamsel::evidence
