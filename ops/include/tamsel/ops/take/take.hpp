// Recording a take: one signed ledger entry that fingerprints a session's files at one moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/hash.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/keys/signing.hpp"
#include "tamsel/ops/take/fingerprint.hpp"

namespace tamsel::ops {

// Who signs a take: a contributor of the project and its decoded signing key.
struct Signer {
  std::string contributor_id;
  core::signing::SigningKey key;
};

// The signer of `project` now: the most recently added contributor whose key `credentials` holds, never one
// that an identity-recovery entry names unrecoverable; the key decoded. Fails with the key lookup's or the
// key's own error.
Result<Signer> find_signer(core::CredentialStore& credentials, const core::OpenedProject& project);

// The same for a reader that keeps only the ids the history's identity-recovery entries name.
Result<Signer> find_signer(core::CredentialStore& credentials, const core::WorkManifest& manifest,
                           const std::set<std::string>& unrecoverable);

// What a take records, as whoever asks for it gives it, from the application down to the append: the
// files, in order; the notes written with them; whether copies of the files go into the content
// store (none: as the project's `store_blobs` says); and the kind of event the entry records (a
// take signed by hand is a manual checkpoint).
struct TakeInputs {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> notes;
  std::optional<bool> keep_copies;
  core::EventType event_type = core::EventType::ManualCheckpoint;
};

// Whether a take of `inputs` keeps copies in `project`'s content store.
bool keeps_copies(const TakeInputs& inputs, const core::OpenedProject& project);

// The entry as appended (hash and position filled in) and the files it records, in input order
// (without those left out).
struct RecordedTake {
  core::LedgerEntry entry;
  std::vector<std::filesystem::path> files;
};

// The operating system written into every take's DAW context.
inline constexpr std::string_view kTakeOs = "linux";

// How a take treats what it meets while it reads its files.
struct TakeControls {
  // Files that no longer exist when the take reads them are left out with a warning (a watched
  // batch: the rest of it is still recorded) instead of failing the take (a take signed by hand).
  bool leave_out_vanished = false;
  // A stop requested through it while the take reads its files ends the take: nothing is appended,
  // and the take fails with kFingerprintStopped.
  std::stop_token stop;
};

// The message of a take whose every file was left out.
inline constexpr std::string_view kNothingToRecord =
    "nothing to record: every file of this take was left out";

// The age from which a ".tmp-" file in the content store is a leftover of a copy that was killed.
inline constexpr std::chrono::hours kTempObjectMaxAge{1};

// Removes the ".tmp-" files of the content store in `objects_dir` that are older than
// kTempObjectMaxAge at `now`: copies whose take was killed. Younger ones may belong to a take running
// now. Failures are ignored; the next take tries again.
void remove_stale_temp_objects(const std::filesystem::path& objects_dir, const core::timestamp::Instant& now);

// Records the files of `take`, in order, as one entry of its event type with its notes: waits for
// each file to settle, fingerprints it (copying it into the content store when the take
// keeps_copies), appends the entry under the ledger lock
// and, with copies, announces a newly crossed storage milestone. Warnings and notes are lines on
// standard error, control characters escaped. `project.manifest` is refreshed by the append. Nothing
// is appended when a file cannot be read; copies already stored stay valid objects. The entry is
// dated by `clock`.
//
// Only regular files are recorded (see fingerprint_files): a named pipe, a device, a folder, a link
// out of the session folder and (with `controls.leave_out_vanished`) a file that no longer exists are
// left out with a warning; when every file is left out, the take fails with kNothingToRecord. With
// copies, a file whose content equals its newest take's, whose object is in the content store, is
// not written again; every copy is on the disk before the entry that names it is appended; and
// ".tmp-" files older than kTempObjectMaxAge, left by copies that were killed, are removed.
//
// `signer` must have been chosen (find_signer) from `project` as it is. When a key rotation or an
// identity recovery lands while the files are read, the project is opened again (`project` then
// holds its manifest and entries as read) and the take is signed by the signer found now; when none
// is found, the take fails with the lookup's error. Keys are looked up and the entry appended through
// `signing`.
Result<RecordedTake> record_take(Signing signing, core::OpenedProject& project, const Signer& signer,
                                 const TakeInputs& take, const core::Clock& clock = core::system_clock(),
                                 const TakeControls& controls = {});

// Records files that were already waited for and fingerprinted (copied when the take keeps_copies),
// with `digests` holding one fingerprint per file of `take` in file order (none for a file left
// out): builds the entry and appends it, and announces a storage milestone, exactly as record_take
// does after its own fingerprinting. A caller that must look at the fingerprints before it records
// (the folder watch) thus reads each file once. Fails with kNothingToRecord when every file was
// left out.
Result<RecordedTake> record_fingerprinted_take(Signing signing, core::OpenedProject& project,
                                               const Signer& signer, const TakeInputs& take,
                                               std::vector<std::optional<FileDigest>> digests,
                                               const core::Clock& clock = core::system_clock());

// The two texts of a signed take: "Saved {} file(s)." and "Saved and signed as ledger entry {}.";
// and the incomplete last line the take cut off the ledger before signing, if it cut one.
struct TakeSignedTexts {
  std::string summary;
  std::string status;
  std::optional<core::TornTail> repaired;
  friend bool operator==(const TakeSignedTexts&, const TakeSignedTexts&) = default;
};

// The "Sign this take" operation: opens the session in `folder`, repairs a torn ledger tail, finds
// the signing key, records the session's DAW project files followed by the files of `take` (the
// audio the user chose to add), as `take` says otherwise (by default a `manual_checkpoint`, copies
// kept as the project's `store_blobs` says). The key is looked up and the entry appended through
// `signing`; the entry is dated by `clock`.
Result<TakeSignedTexts> sign_take(Signing signing, const std::filesystem::path& folder, TakeInputs take,
                                  const core::Clock& clock = core::system_clock());

// `p` with links and dot components resolved, or `p` as given when that fails (it does not exist).
std::filesystem::path canonical_or_given(const std::filesystem::path& p);

// The paths of files as a take records them (local_path_text), for many files of one session: the
// session folder is resolved once, and each folder the files lie in once, so that a file costs one
// look at it (more only when it is a link).
class LocalPaths {
 public:
  explicit LocalPaths(const std::filesystem::path& session_folder);
  // local_path_text(session_folder, file).
  std::string text(const std::filesystem::path& file);
  // The same for each file, in order, looked at on every core.
  std::vector<std::string> texts(const std::vector<std::filesystem::path>& files);

 private:
  // A folder that files lie in: its canonical form, when it resolves, and then, when it lies in the
  // session folder (or is it), the recorded text of its files up to their names ("Audio/", "").
  struct Folder {
    std::optional<std::filesystem::path> resolved;
    std::optional<std::string> inside;
  };
  // The folder, worked out on its first use.
  const Folder& folder(const std::filesystem::path& parent);
  // The text of a file whose folder was worked out already: `known` when given, else looked up.
  [[nodiscard]] std::string text_of(const std::filesystem::path& file, const Folder* known) const;

  std::vector<std::filesystem::path> folder_;   // the session folder's components, canonical when it resolves
  std::optional<std::string> resolved_folder_;  // its canonical form, when it resolves
  // By the folder's path as given; a folder's place never moves once made.
  std::unordered_map<std::string, Folder> folders_;
};

// The path of `file` as a take records it: relative to the session folder, with "/" between
// components, when the file lies inside it (both compared in canonical form where they resolve);
// otherwise the file path as given. Parts that are not valid UTF-8 become U+FFFD.
std::string local_path_text(const std::filesystem::path& session_folder, const std::filesystem::path& file);

// The storage milestone newly passed by a content store of `bytes`: the largest milestone of the
// policy that is at most the whole GiB count and above the last one notified; none when none is.
std::optional<std::uint64_t> crossed_milestone(std::uint64_t bytes, const core::RetentionPolicy& policy);

}  // namespace tamsel::ops
