/*
 * Fills one fixed plain-text template with a work's title, time and identifiers, and returns it as
 * a string without touching the disk. build_pack writes that string as verify.txt when its options
 * ask for it, and passes the same certificate model that certificate.pdf was drawn from, so both
 * documents describe the same checkpoint.
 */
#include "tamsel/evidence/verify_guide.hpp"

#include <fmt/format.h>

namespace tamsel::evidence {

// A missing title reads "this session", but an empty one is inserted as it is, unlike title_slug,
// which falls back to "session" for both.
std::string verify_text(const std::optional<std::string>& title, std::string_view work_id,
                        const CertificateModel& model) {
  // The four placeholders are filled by position: title, local time, work_id, entry_id. Moving a
  // sentence that holds one means moving its argument too, and a literal brace added to the text
  // must be doubled or fmt takes it for a placeholder.
  return fmt::format(
      "HOW TO CHECK THIS EVIDENCE PACK\n"
      "================================\n"
      "\n"
      "This folder proves what {} looked like on {}, without needing any special software \u2014 just a way "
      "to "
      "compute a SHA-256 hash and check an Ed25519 signature (any general-purpose scripting language or "
      "command-line tool can do both).\n"
      "\n"
      "1. Check the file fingerprints.\n"
      "Every file in this folder is listed in ledger.json's most recent entry, alongside its SHA-256 hash. "
      "Compute the SHA-256 of each file here and confirm it matches. This proves the files haven't been "
      "altered "
      "since this pack was assembled.\n"
      "\n"
      "2. Check the signature chain.\n"
      "ledger.json contains every signed entry in this project's history up to and including this "
      "checkpoint. "
      "Each entry carries an Ed25519 signature made with the contributor's public key (also in ledger.json, "
      "under \"contributors\"). Recompute each entry's hash from its own fields and verify the signature "
      "against the matching public key \u2014 a valid chain means every earlier entry was genuinely signed, "
      "in "
      "order, with no gaps.\n"
      "\n"
      "3. Check the pack's own signature.\n"
      "signature.json contains a single Ed25519 signature over every file in this folder (by relative path "
      "and "
      "SHA-256 hash, sorted and hashed together into \"digest\"). This proves the whole folder \u2014 not "
      "just "
      "the individual files \u2014 was assembled and signed as one unit, by the contributor named in "
      "signature.json.\n"
      "\n"
      "What this proves: a person holding this specific key signed these specific files at this specific "
      "time. "
      "What this does not prove: authorship, originality, or that no copyrighted or AI-generated material "
      "was "
      "used \u2014 this is a process record, not legal proof.\n"
      "\n"
      "work_id: {}\n"
      "checkpoint: {}\n",
      title ? std::string_view(*title) : std::string_view("this session"), model.timestamp_local, work_id,
      model.entry_id);
}

}  // namespace tamsel::evidence
