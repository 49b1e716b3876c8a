// The evidence-pack dialog's decisions: the takes it offers, which one is chosen, what the chosen
// take's pack will hold (from the same certificate model the pack's certificate is drawn from), which
// optional files are in force, the counts and texts it shows, and what its buttons start.
//
// The page keeps an index of the history, not its entries, and the certificate model re-verifies the
// chain up to the take: the dialog's view is made on a worker (the ledger read, the rows and the model)
// once per chosen take and session state, and kept until either changes. Until it arrives the dialog
// shows that it is loading, and nothing can be built.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/evidence/certificate.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/shown_session.hpp"
#include "tamsel/ops/jobs/channel.hpp"

namespace tamsel::gui {

struct GuiApp;
struct PackBuilderState;

namespace pack_builder {

// One ledger entry as the take list offers it.
struct PackTakeRow {
  std::string entry_id;
  std::string time;    // timestamp_local as stored
  std::string signer;  // display name of the entry's contributor, else "unknown"
  std::optional<std::string> note;
  std::uint64_t position = 0;  // causal_position
  std::uint64_t file_count = 0;
  friend bool operator==(const PackTakeRow&, const PackTakeRow&) = default;
};

// The take list's rows, oldest first, each made when asked for. A long history has a million of
// them: they are kept as a few numbers per entry and their texts back to back in one block, never as
// a million small strings that would scatter over the heap the history was read into.
class PackRows {
 public:
  PackRows() = default;
  // No rows yet, their signers named as in `manifest`.
  explicit PackRows(const core::WorkManifest& manifest);
  // A row for each of the next entries, made on `threads` cores (0: every core this process may
  // use); the rows are the same on any number.
  void add(std::span<const core::LedgerEntry> entries, unsigned threads = 0);
  // Gives back what was reserved for more rows.
  void shrink_to_fit();

  [[nodiscard]] std::size_t size() const { return rows_.size(); }
  [[nodiscard]] bool empty() const { return rows_.empty(); }
  [[nodiscard]] PackTakeRow operator[](std::size_t i) const;
  [[nodiscard]] std::string_view entry_id(std::size_t i) const;
  [[nodiscard]] bool has_note(std::size_t i) const { return rows_[i].has_note; }
  friend bool operator==(const PackRows&, const PackRows&) = default;

 private:
  struct Row {
    std::uint64_t position = 0;
    std::uint64_t file_count = 0;
    std::uint64_t text = 0;  // where its entry id, time and note begin in `texts_`
    std::uint32_t id_size = 0;
    std::uint32_t time_size = 0;
    std::uint32_t note_size = 0;
    std::uint32_t signer = 0;  // into `signers_`
    bool has_note = false;
    friend bool operator==(const Row&, const Row&) = default;
  };
  std::vector<Row> rows_;
  std::string texts_;
  std::vector<std::string> ids_;      // the contributors' ids, in the manifest's order
  std::vector<std::string> signers_;  // "unknown" first, then the contributors' display names
};

// Every entry of the history, oldest first, whatever its kind.
PackRows take_rows(const core::OpenedProject& project);
PackRows take_rows(const core::WorkManifest& manifest, const std::vector<core::LedgerEntry>& entries);

// A take row's height in the list: 62 px with a note, else 46 px.
float take_row_height(bool has_note);
float take_row_height(const PackTakeRow& row);

// What the dialog shows for one chosen take of one session state.
struct PackView {
  PackRows rows;
  // Where each row starts in the list, newest first (the list's order), and the list's full height:
  // the list draws only the rows in view.
  std::vector<float> list_tops;
  float list_height = 0;
  std::string chosen_id;  // the chosen take, or the newest entry when none is chosen
  // The chosen take's certificate model; none when it could not be built.
  std::optional<evidence::CertificateModel> model;
  // Why the history could not be read (the error's whole chain); the view then has no rows.
  std::optional<std::string> error;
};

// What a view is made for: the session's state as the page knows it and the choice made.
struct PackViewKey {
  std::string work_id;
  std::size_t entries = 0;
  std::string last_hash;
  std::string chosen_id;           // the choice made (empty: none)
  std::int64_t objects_stamp = 0;  // the content store folder's modification time
  bool operator==(const PackViewKey&) const = default;
};

// A view as a worker hands it to the window.
struct PackAnswer {
  PackViewKey key;
  PackView view;
  bool abandoned = false;  // its key was replaced while it was made: the view is not complete
};

// Makes the view for `key` of the session with `manifest` whose files are at `paths`: reads its ledger
// in chunks, making the rows and verifying the chain up to the chosen take as it goes (a choice that is
// not in the history, or none, gives the newest entry), so that no more than a chunk of the history is
// held at a time; then the chosen take's model. Runs on any thread; the rows and the chain's checks
// are made on `threads` cores (0: every core this process may use), with the same view on any
// number. Once `unwanted` is set it reads the rest of the ledger through and builds nothing: its
// answer is abandoned.
PackAnswer make_view(PackViewKey key, const core::WorkManifest& manifest, const core::ProjectPaths& paths,
                     const std::atomic<bool>* unwanted = nullptr, unsigned threads = 0);

// The dialog's view, kept between frames, and the one being made.
struct PackViewCache {
  using Key = PackViewKey;
  std::optional<Key> key;  // what `view` was made for
  PackView view;
  // The view being made (one at a time), what it is made for, and the flag that tells its worker
  // that it is no longer wanted.
  std::optional<ops::Receiver<PackAnswer>> making;
  std::optional<Key> asked;
  std::shared_ptr<std::atomic<bool>> unwanted;
  std::uint64_t models_built = 0;  // views asked for
};

// What the dialog shows in one frame.
struct PackFrame {
  // The session's newest view: the one of the chosen take and the session's state when `ready`;
  // otherwise the one before, whose rows stay in the list while the new one is made (none before the
  // first one of this session has arrived).
  const PackView* view = nullptr;
  bool ready = false;
  // The take the list shows as chosen: the view's when ready, else the choice made (none: the view's).
  std::string chosen;
};

// The optional files as they count for the chosen take: the project file and the audio only when the
// take has them and their saved copies are present; verify.txt whenever it is ticked.
struct InForce {
  bool project_file = false;
  bool audio = false;
  bool verify_txt = false;
};
InForce in_force(const PackBuilderState& choices, const evidence::CertificateModel* model);

// 2 (certificate.pdf and ledger.json) plus one per option in force; signature.json is not counted.
int files_in_pack(const InForce& options);
// "{} of 5 files".
std::string files_label(const InForce& options);

// "Take {} · {}" with the take number and the take's time as a local date and time.
std::string take_line(std::uint64_t position, std::string_view timestamp_local);
// The take list's second line: "{} · {}" with the take's local time and its signer.
std::string take_subline(const PackTakeRow& row);
// The note between curly quotes.
std::string quoted_note(std::string_view note);

// What the dialog works with besides its state: the session on show and the ports its work goes
// through.
struct PackParts {
  ShownSession shown;  // the session on show
  Jobs& jobs;
  RegistryCache& registry;
  Host& host;                                          // asked to draw again when a view arrives
  JobLauncher* launcher;                               // makes the views; none: each is made at once
  FilePicker* picker;                                  // asks where the pack goes
  Opener* opener;                                      // opens the certificate preview
  std::shared_ptr<core::CredentialStore> credentials;  // signs the pack
};

// The dialog's entry for the host (defined by the application): the parts of `app` it works with.
PackParts parts_of(GuiApp& app);

// Readies the dialog for this frame while its flag is set: a choice made for another session is
// dropped; without entries (or without an open session) the dialog closes and nothing is returned.
// Takes in the view a worker made, and asks for a new one when the chosen take or the session's state
// changed (after the one being made, if any, has answered: an answer made for another key is
// dropped). Without a launcher the view is made at once.
std::optional<PackFrame> prepare(PackBuilderState& state, const PackParts& parts);

// A click in the take list of the session `project`.
void choose(PackBuilderState& state, const core::OpenedProject* project, const std::string& entry_id);
// "Cancel", Escape or a click beside the card: the dialog closes and forgets the chosen take.
void close(PackBuilderState& state);

// "Build pack": asks for the target folder (starting in the Desktop folder) and starts the build of
// the chosen take with the options in force. False when nothing started (busy, no take, or the
// picker was cancelled).
bool build(PackBuilderState& state, const PackParts& parts, const std::string& folder);
// "Preview certificate": writes the chosen take's certificate to a private preview file and opens it
// through the application's opener. False when nothing started.
bool preview(PackBuilderState& state, const PackParts& parts, const std::string& folder);

// ---- what the operations' results do (their rows in the table of operations name these)

// The pack was built: the outcome names its folder; the dialog closes and forgets the chosen take.
void on_built(PackBuilderState& state, Jobs& jobs, std::filesystem::path folder);
// The viewer shows the preview; nothing changes here.
void on_preview_opened();

// Hover texts and fixed texts of the dialog.
inline constexpr std::string_view kIntro =
    "Pick the moment in the history you want to stand behind. Quaverlyn assembles a folder anyone (a label, "
    "a lawyer, a distributor) can check without this app.";
inline constexpr std::string_view kBuildHover =
    "Copies the chosen files, the signed ledger up to that date, and the certificate into one folder, then "
    "signs the folder itself.";
inline constexpr std::string_view kPreviewHover =
    "Opens the certificate on its own so you can read it before sending anything.";
inline constexpr std::string_view kCopyMissing =
    "Its saved copy isn't available for this take (never saved, or removed since); only the fingerprint in "
    "the signed history remains.";
// The certificate's tag in the list of what goes in the folder: it has two pages.
inline constexpr std::string_view kCertificateTag = "2 pages";
inline constexpr std::string_view kPickerTitle = "Choose where to save the evidence pack";
// Shown in place of the take list and of the pack's contents while they are being made.
inline constexpr std::string_view kLoading = "Loading\u2026";

}  // namespace pack_builder
}  // namespace tamsel::gui
