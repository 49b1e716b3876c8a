/*
 * Turns a session's manifest, introductions and key state into the texts its header shows, and
 * sets the flags that open its dialogs. header_identities first picks the contributors to name,
 * then signed_by joins their names; key_status later reads the signer from the shown session's
 * cache. Nothing here draws.
 */
#include "features/session_page/session_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/texts.hpp"

namespace tamsel::gui::session_page {

std::string signed_by(const core::WorkManifest& manifest) {
  return signed_by(manifest.contributors);
}

HeaderIdentities header_identities(const core::WorkManifest& manifest, const Introductions& introduced,
                                   std::optional<std::uint64_t> verified) {
  std::vector<core::Contributor> named;
  if (introduced.entries == 0) {
    named = manifest.contributors;
  } else {
    // A missing `verified` counts every entry, and a larger one is capped. With 5 entries and
    // `verified` 2, only introductions at index 0 and 1 count; with `verified` 9, all 5 do.
    const std::uint64_t counted = std::min(introduced.entries, verified.value_or(introduced.entries));
    // The views point into introduced.list, so the set must not outlive it.
    std::unordered_set<std::string_view> ids;
    for (const auto& i : introduced.list) {
      if (i.index < counted) ids.insert(i.contributor_id);
    }
    // Walking the manifest rather than the introductions gives manifest order and drops ids the
    // manifest does not list.
    for (const auto& c : manifest.contributors) {
      if (ids.contains(c.contributor_id)) named.push_back(c);
    }
  }
  HeaderIdentities out;
  if (named.empty() && introduced.entries > 0) {
    // A history whose signer the check cannot vouch for (a problem in its first entry, a first
    // signer the manifest does not list): the header says so, and the key state stays beside it.
    out.signed_by = fmt::format("Signed by {}", kUnknownSigner);
    out.signer = std::string(kUnknownSigner);
    return out;
  }
  out.signed_by = signed_by(named);
  // With no entries and no contributors, signer stays empty and the text is just the prefix.
  if (!named.empty()) out.signer = named.back().display_name;
  return out;
}

std::string signed_by(std::span<const core::Contributor> contributors) {
  std::string text = "Signed by ";
  std::unordered_set<std::string_view> seen;
  bool first = true;
  for (const auto& c : contributors) {
    // Duplicates are judged by display name, not id, so two contributors with the same name show
    // once.
    if (!seen.insert(c.display_name).second) continue;
    // Tested before appending, so the text can pass the limit by one name: at 1020 bytes a 30-byte
    // name still goes in, making 1052, and the next distinct name becomes the ellipsis.
    if (text.size() >= kSignedByMostBytes) {
      text += ", \u2026";
      break;
    }
    // A flag rather than a look at the text, so an empty first name still gets its comma: "" and
    // "Ann" give "Signed by , Ann".
    if (!first) text += ", ";
    text += c.display_name;
    first = false;
  }
  return text;
}

std::string takes_label(std::uint64_t takes) {
  return fmt::format("{} take{}", takes, takes == 1 ? "" : "s");
}

std::string since_label(std::string_view created_at) {
  return "since " + widgets::format_local_date(created_at);
}

std::string since_hover(std::string_view created_at) {
  return "Exact: " + widgets::format_local_datetime(created_at);
}

std::optional<std::string_view> watched_label(std::optional<bool> watched) {
  if (!watched) return std::nullopt;
  return *watched ? "watched automatically" : "not watched automatically";
}

std::string name_hover(std::string_view work_id) {
  return fmt::format("Internal project ID: {}", work_id);
}

bool evidence_pack_enabled(bool busy, std::size_t entries) {
  return !busy && entries > 0;
}

std::optional<KeyStatus> key_status(const ShownSession& shown) {
  if (shown.project == nullptr || shown.cache == nullptr || !shown.cache->signer) return std::nullopt;
  const std::string& signer = *shown.cache->signer;
  // Tests whether there is an answer at all; the answer itself is read only below, once it is
  // known to exist.
  if (!shown.has_key) {
    return KeyStatus{KeyState::Unknown, signer, "Checking for the key\u2026 \u00b7",
                     "Looking for this session's signing key in this computer's secure storage."};
  }
  if (!*shown.has_key) {
    return KeyStatus{KeyState::Missing, signer, "Key missing", fmt::format("No signing key for {}", signer)};
  }
  return KeyStatus{
      KeyState::OnThisMachine, signer, "Key on this machine \u00b7",
      "Your signing key is held in this computer's secure storage. Only this machine can produce your "
      "signature."};
}

void open_rename(SessionDialogsState& dialogs, const std::string& display_name) {
  dialogs.rename_open = true;
  dialogs.rename_text = display_name;
}

void open_evidence_pack(PackBuilderState& pack) {
  pack.pack_open = true;
  // Clears any take chosen earlier, so the dialog does not open on an old choice.
  pack.pack_take_id.reset();
}

void open_stop_tracking(SessionDialogsState& dialogs) {
  dialogs.stop_tracking_open = true;
}

}  // namespace tamsel::gui::session_page
