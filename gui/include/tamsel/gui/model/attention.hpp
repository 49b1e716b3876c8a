// The studio overview's snapshot of what needs the user's attention across every session. The
// frame keeps one and rebuilds it only when something cleared it; the header shows its count.
#pragma once

#include <string>
#include <vector>

namespace tamsel::gui::overview {

// One thing that needs a look, in one session.
struct AttentionItem {
  std::string session;  // the session's display name
  std::string text;     // what needs doing
  friend bool operator==(const AttentionItem&, const AttentionItem&) = default;
};

struct AttentionSnapshot {
  std::vector<AttentionItem> items;
  friend bool operator==(const AttentionSnapshot&, const AttentionSnapshot&) = default;
};

// Reads the registry and every registered session (on the window's thread) and lists what needs
// attention, leaving out the found folders the user chose to ignore. Writes nothing.
AttentionSnapshot collect_attention(const std::vector<std::string>& ignored_found_paths);

}  // namespace tamsel::gui::overview
