// What an evidence certificate shows for one take, computed once before anything is drawn or
// written. The PDF pages and the verification guide only read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::evidence {

// One fingerprinted file of the take as the certificate presents it.
struct CertificateFile {
  // Last component of the recorded local path (invalid UTF-8 replaced by U+FFFD); empty when none.
  std::string file_name;
  // The recorded SHA-256, lowercase hex, not recomputed.
  std::string sha256_hash;
  std::uint64_t byte_size = 0;
  // Whether the pack this certificate belongs to holds a copy of the file.
  bool copy_available = false;

  friend bool operator==(const CertificateFile&, const CertificateFile&) = default;
};

// Every text and figure the certificate shows for one take.
struct CertificateModel {
  std::string entry_id;
  std::string work_id;
  // "Take {} · {}": take number and display time.
  std::string take_label;
  // The take's timestamp exactly as stored.
  std::string timestamp_local;
  // "{} file{} · {}".
  std::string files_summary;
  // "verified, no gaps" or "issue found — see Check history".
  std::string verification_summary;
  // "{} signer{}".
  std::string signers_summary;
  std::string signer_name;
  std::string key_created;
  std::string statement;
  std::optional<CertificateFile> project_file;
  std::optional<CertificateFile> audio_file;
  std::uint64_t causal_position = 0;

  friend bool operator==(const CertificateModel&, const CertificateModel&) = default;
};

inline constexpr std::string_view kVerifiedNoGaps = "verified, no gaps";
inline constexpr std::string_view kIssueFound = "issue found \u2014 see Check history";
inline constexpr std::string_view kCheckpointNotFound = "checkpoint not found in this project's history";

// The model of the take `entry_id` of a project with this manifest, ledger entries (in ledger order)
// and content-store folder. Verifies the chain up to the take; reads no file content. The only
// failure is a take that is not in the ledger ("checkpoint not found in this project's history").
[[nodiscard]] Result<CertificateModel> certificate_model(const core::WorkManifest& manifest,
                                                         std::span<const core::LedgerEntry> entries,
                                                         const std::filesystem::path& objects_dir,
                                                         std::string_view entry_id);

// The same for `take`, an entry of that project, whose chain up to and with the take has been
// verified (`chain_issue`: the verification found a problem) and signed by `signers` distinct
// contributors up to it: for callers that verify the chain as they read the ledger.
[[nodiscard]] CertificateModel take_certificate_model(const core::WorkManifest& manifest,
                                                      const core::LedgerEntry& take, bool chain_issue,
                                                      std::size_t signers,
                                                      const std::filesystem::path& objects_dir);

// Whether `objects_dir` holds a regular file (not a folder, not a link) named `name`.
[[nodiscard]] bool saved_copy_present(const std::filesystem::path& objects_dir, std::string_view name);

// The display form of an RFC 3339 time, in the offset the text carries: "5 Mar 2025, 14:07".
// A text that does not parse is returned unchanged.
[[nodiscard]] std::string display_time(std::string_view rfc3339);

// "512 B", "1.5 KB", "1.0 MB" ... up to TB, one decimal above 1024 bytes.
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// "Take {} · {}" for a take at the given position with the given stored timestamp.
[[nodiscard]] std::string take_label(std::uint64_t causal_position, std::string_view timestamp_local);

// The certificate's sentence for a take time, a signer name and a key creation text (already displayed).
[[nodiscard]] std::string statement(std::string_view take_time_display, std::string_view signer_name,
                                    std::string_view key_created);

}  // namespace tamsel::evidence
