/*
 * Gathers the characters beyond ASCII that occur in the application's texts, as a sorted list
 * without duplicates. The list's order is what the binary searches and merges rely on, so each way
 * of adding keeps it. Texts are scanned as UTF-8, with a fast way out for plain ASCII, and bytes
 * that form no valid character are skipped. One collector reads the registry before there is an
 * application object, one reads ledger entries, and one walks the live application state.
 */
#include "tamsel/gui/model/characters_in_use.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>

#include "tamsel/core/registry.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/gui_app.hpp"

namespace tamsel::gui {
namespace {

// Whether the bytes [p, p + n) are all below 0x80 (eight at a time).
bool all_ascii(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    // The mask picks the top bit of each of the eight bytes, so one byte such as 0xC3 makes the
    // result nonzero. The mask is the same in every byte, so byte order doesn't matter, and memcpy
    // lets p + i be unaligned.
    if ((w & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < n; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

bool CharacterSet::add(char32_t c) {
  // Printable ASCII is left out of the set, so contains('a') is false after add('a').
  if (c <= 0x7E) return false;
  // The first place not below c is both where a duplicate would sit and where c must go to keep
  // the order.
  const auto at = std::lower_bound(chars_.begin(), chars_.end(), c);
  if (at != chars_.end() && *at == c) return false;
  chars_.insert(at, c);
  return true;
}

bool CharacterSet::add_text(std::string_view text) {
  if (all_ascii(text.data(), text.size())) return false;
  bool added = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0x80) == 0) {
      ++i;
      continue;
    }
    // Only the one bad byte is passed over, so a valid character right after it is still found.
    if (core::utf8::valid_sequence_length(text, i) == 0) {
      ++i;
      continue;
    }
    // add stands before the || so that it runs even when an earlier character was already new; the
    // other way round, the rest of the text would be dropped. decode moves i past the character.
    added = add(core::utf8::decode(text, i)) || added;
  }
  return added;
}

// The argument must be in ascending order without duplicates, as characters() gives it, since
// std::includes and std::set_union depend on the order. The test comes first so that a list
// already covered costs no allocation. add's lower limit isn't applied here.
bool CharacterSet::add_all(const std::vector<char32_t>& sorted) {
  if (std::includes(chars_.begin(), chars_.end(), sorted.begin(), sorted.end())) return false;
  std::vector<char32_t> merged;
  merged.reserve(chars_.size() + sorted.size());
  std::set_union(chars_.begin(), chars_.end(), sorted.begin(), sorted.end(), std::back_inserter(merged));
  chars_ = std::move(merged);
  return true;
}

bool CharacterSet::contains(char32_t c) const {
  return std::binary_search(chars_.begin(), chars_.end(), c);
}

std::vector<char32_t> characters_of_entries(const std::vector<core::LedgerEntry>& entries) {
  CharacterSet set;
  for (const auto& e : entries) {
    if (e.notes) set.add_text(*e.notes);
    if (e.daw_context && e.daw_context->daw_name) set.add_text(*e.daw_context->daw_name);
    for (const auto& ref : e.content_refs) set.add_text(ref.storage.local_path);
  }
  return set.characters();
}

std::vector<char32_t> characters_at_start() {
  CharacterSet set;
  auto entries = core::registry::load_entries();
  // An unreadable registry gives an empty list, not an error.
  if (!entries) return {};
  for (const auto& r : *entries) {
    if (r.title) set.add_text(*r.title);
    set.add_text(r.project_path);
  }
  return set.characters();
}

// Only adds to the set: characters of texts no longer in the application stay in it. A new text
// member has to be listed here for its characters to be collected.
void collect_characters(GuiApp& app, CharacterSet& into) {
  auto text = [&into](std::string_view t) { into.add_text(t); };
  auto path = [&into](const std::filesystem::path& p) { into.add_text(p.native()); };

  for (const auto& r : app.registry.entries()) {
    if (r.title) text(*r.title);
    text(r.project_path);
  }
  if (app.opened_path) text(*app.opened_path);
  if (app.opened) {
    if (const auto* project = std::get_if<core::OpenedProject>(&*app.opened)) {
      if (project->manifest.title) text(*project->manifest.title);
      for (const auto& c : project->manifest.contributors) text(c.display_name);
      path(project->paths.project_dir);
      path(project->paths.history_dir);
    } else {
      text(std::get<std::string>(*app.opened));
    }
  }
  // Merges the list already gathered for the history, which spares scanning its entries again.
  if (app.page_cache) into.add_all(app.page_cache->history.characters);
  if (app.overview.snapshot) {
    for (const auto& item : app.overview.snapshot->items) {
      text(item.path);
      text(item.session_name);
      text(item.title_suffix);
      text(item.body);
      text(item.detail);
    }
    for (const auto& f : app.overview.snapshot->found) {
      text(f.path);
      text(f.name);
    }
    if (app.overview.snapshot->longest_gap_session) text(*app.overview.snapshot->longest_gap_session);
  }
  if (app.jobs.outcome) {
    text(app.jobs.outcome->text);
    if (app.jobs.outcome->detail) text(*app.jobs.outcome->detail);
  }
  for (const auto& ignored : app.config.ignored_found_paths) text(ignored);

  text(app.page.take_description);
  if (app.page.signing_folder) text(*app.page.signing_folder);
  if (app.audio_choice.held_description) text(*app.audio_choice.held_description);
  for (const auto& f : app.audio_choice.new_audio) path(f);
  text(app.key_dialogs.machine_name);
  text(app.key_dialogs.credit_name);
  if (app.key_dialogs.restore_file) path(*app.key_dialogs.restore_file);
  text(app.session_dialogs.rename_text);
  text(app.session_dialogs.delete_confirm_text);
  text(app.storage_dialogs.retention_days_text);
  text(app.storage_dialogs.retention_versions_text);

  const auto& wizard = app.wizard;
  if (wizard.folder) path(*wizard.folder);
  text(wizard.name);
  text(wizard.credit);
  for (const auto& f : wizard.found_project_files) path(f);
  text(wizard.subdirectory_name);
}

}  // namespace tamsel::gui
