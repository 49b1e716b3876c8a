// The characters the screens draw from the user's data and the system's texts (session names and
// folders, signer names, take descriptions and files, outcome lines, what is being typed): the font
// atlas bakes the ones the program's own texts do not already use, when they first appear.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/registry.hpp"

namespace tamsel::gui {

struct GuiApp;

// A set of characters above U+007E (printable ASCII is always baked, control characters never
// drawn), in ascending order.
class CharacterSet {
 public:
  // Adds every character of the UTF-8 `text` above U+007E; malformed bytes are skipped. Returns
  // whether any was new.
  bool add_text(std::string_view text);
  bool add(char32_t c);
  // Adds every character of `sorted` (ascending).
  bool add_all(const std::vector<char32_t>& sorted);
  [[nodiscard]] bool contains(char32_t c) const;
  [[nodiscard]] const std::vector<char32_t>& characters() const { return chars_; }
  [[nodiscard]] std::size_t size() const { return chars_.size(); }

 private:
  std::vector<char32_t> chars_;
};

// The characters of the texts a session's history shows: descriptions, file paths and DAW names.
// One pass over the entries, made where the history is indexed (a worker).
std::vector<char32_t> characters_of_entries(const std::vector<core::LedgerEntry>& entries);

// The characters of the registered sessions' titles and folders. One pass over the entries, made
// when the registry is read.
std::vector<char32_t> characters_of_registry(const std::vector<core::RegistryEntry>& entries);

// The characters of the registered sessions' names and folders, read from the registry: what the
// first frame draws from the data, known before there is an application object. Runs on any thread.
std::vector<char32_t> characters_at_start();

// Adds the characters of everything the screens may draw from the user's data and the system's
// texts: the registered sessions' names and folders, the open session (its title, folder, signers
// and, as indexed, its history), the overview's items and found folders, the outcome line, the
// settings' ignored folders and every field of the forms and dialogs. Cheap enough for every frame:
// the characters of the registry, the overview and the history were gathered when they were read
// or made, so nothing here grows with the number of sessions or entries.
void collect_characters(GuiApp& app, CharacterSet& into);

}  // namespace tamsel::gui
