/*
 * Turns one take of the ledger into the model the certificate is drawn from: ready-made texts,
 * file fingerprints and the verdict on the chain. certificate_model finds the take, verifies the
 * chain up to it and counts the signers; take_certificate_model then fills in the texts, so a
 * caller that already has verdict and count can use it directly. The content store is only asked
 * whether a saved copy exists.
 */
#include "tamsel/evidence/certificate.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <set>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/evidence/evidence_pack.hpp"

namespace tamsel::evidence {

// Text that does not parse as RFC 3339 comes back unchanged, so the certificate shows the odd
// value instead of failing. A civil time of 5 March 2024, 9:07 gives "5 Mar 2024, 09:07": the day
// is not padded, the clock is.
std::string display_time(std::string_view rfc3339) {
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A leap second is shown in its own minute.
  const auto t = core::timestamp::parse_rfc3339(rfc3339, {core::timestamp::LeapSecond::InItsMinute, false});
  if (!t) return std::string(rfc3339);
  const core::timestamp::CivilTime c = core::timestamp::civil_time(*t);
  return fmt::format("{} {} {:04}, {:02}:{:02}", c.day, kMonths[c.month - 1], c.year, c.hour, c.minute);
}

std::string size_text(std::uint64_t bytes) {
  return core::fsutil::human_size(bytes);
}

std::string take_label(std::uint64_t causal_position, std::string_view timestamp_local) {
  return fmt::format("Take {} \u00b7 {}", causal_position + 1, display_time(timestamp_local));
}

std::string statement(std::string_view take_time_display, std::string_view signer_name,
                      std::string_view key_created) {
  return fmt::format(
      "On {}, {} held these exact files, signed with a key created on {}. Any change to them after that date "
      "breaks the signature \u2014 so this is what the work looked like before anything else existed.",
      take_time_display, signer_name, key_created);
}

// Uses lstat, so a symbolic link or a directory under the hash's name does not count as a saved
// copy, and neither does a path that cannot be looked up. Only presence is tested; the content is
// not hashed.
bool saved_copy_present(const std::filesystem::path& objects_dir, std::string_view name) {
  // Only a well-formed content hash can name a saved copy; anything else never reaches a path.
  if (!is_sha256_hex(name)) return false;
  struct stat st {};
  const auto path = objects_dir / std::string(name);
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<CertificateModel> certificate_model(const core::WorkManifest& manifest,
                                           std::span<const core::LedgerEntry> entries,
                                           const std::filesystem::path& objects_dir,
                                           std::string_view entry_id) {
  // The size of the ledger stands for "not found", since no entry has that index.
  std::size_t index = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].entry_id == entry_id) {
      index = i;
      break;
    }
  }
  if (index == entries.size()) return Error(std::string(kCheckpointNotFound));
  // The take itself is included, hence + 1. Later entries affect neither the verdict nor the
  // signer count, so growth of the ledger alone does not change them for an old take.
  const auto up_to_take = entries.subspan(0, index + 1);
  const auto report = core::verify::verify_chain(manifest.contributors, up_to_take);
  // Distinct contributor ids, not entries: A, B, A counts two. The views point into `entries`,
  // which outlives the set.
  std::set<std::string_view> signers;
  for (const auto& e : up_to_take) signers.insert(e.contributor_id);
  return take_certificate_model(manifest, entries[index], report.issue.has_value(), signers.size(),
                                objects_dir);
}

CertificateModel take_certificate_model(const core::WorkManifest& manifest, const core::LedgerEntry& take,
                                        bool chain_issue, std::size_t signers,
                                        const std::filesystem::path& objects_dir) {
  CertificateModel m;
  m.entry_id = take.entry_id;
  m.work_id = manifest.work_id;
  m.timestamp_local = take.timestamp_local;
  m.causal_position = take.causal_position;
  m.take_label = take_label(take.causal_position, take.timestamp_local);

  std::uint64_t total = 0;
  for (const auto& ref : take.content_refs) total += ref.byte_size;
  const std::size_t n = take.content_refs.size();
  m.files_summary = fmt::format("{} file{} \u00b7 {}", n, n == 1 ? "" : "s", size_text(total));

  m.verification_summary = std::string(chain_issue ? kIssueFound : kVerifiedNoGaps);
  m.signers_summary = fmt::format("{} signer{}", signers, signers == 1 ? "" : "s");

  // Stays null when the manifest does not list the take's contributor; the model is then still
  // made, with fallback texts.
  const core::Contributor* signer = nullptr;
  for (const auto& c : manifest.contributors) {
    if (c.contributor_id == take.contributor_id) {
      signer = &c;
      break;
    }
  }
  m.signer_name = signer ? signer->display_name : "unknown";
  m.key_created = signer ? display_time(signer->key_created_at) : "an unknown date";
  m.statement = statement(display_time(take.timestamp_local), m.signer_name, m.key_created);

  // Takes the first reference of the type in stored order; later ones of the same type count only
  // in the files summary.
  const auto first_of = [&](core::ContentType type) -> std::optional<CertificateFile> {
    for (const auto& ref : take.content_refs) {
      if (ref.content_type != type) continue;
      return CertificateFile{last_path_component(ref.storage.local_path), ref.sha256_hash, ref.byte_size,
                             saved_copy_present(objects_dir, ref.sha256_hash)};
    }
    return std::nullopt;
  };
  m.project_file = first_of(core::ContentType::DawSession);
  m.audio_file = first_of(core::ContentType::AudioBounce);
  return m;
}

}  // namespace tamsel::evidence
