/*
 * Turns the watcher's project list into what the user reads: the menu entries and the toasts about
 * new takes. The menu depends on its arguments alone. The toasts also depend on LastSequences, the
 * highest take seen per work id, which announce_new_takes raises as it goes so that a repeated
 * answer announces nothing.
 */
#include "tamsel/tray/tray_menu.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::tray {
namespace {

MenuEntry separator() {
  return {MenuEntry::Kind::Separator, "", "", false};
}

MenuEntry item(std::string_view id, std::string label, bool enabled) {
  return {MenuEntry::Kind::Item, std::string(id), std::move(label), enabled};
}

std::vector<std::string> status_lines(const std::vector<ops::ProjectStatus>& projects, bool daemon_running) {
  if (!daemon_running) return {"No daemon running"};
  if (projects.empty()) return {"No projects being watched"};
  std::vector<std::string> lines;
  // Three projects over the limit give the full number of lines plus "…and 3 more", hence the
  // extra place reserved.
  const std::size_t shown = std::min(projects.size(), kMaxProjectLines);
  lines.reserve(shown + 1);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& p = projects[i];
    lines.push_back(fmt::format("{} — {} take{}", p.title ? *p.title : "(untitled)", p.current_sequence,
                                p.current_sequence == 1 ? "" : "s"));
  }
  if (projects.size() > shown) lines.push_back(fmt::format("\u2026and {} more", projects.size() - shown));
  return lines;
}

}  // namespace

// Start and Stop are never enabled together, and both are off while an action runs. Status entries
// have no id, as they cannot be chosen.
Menu build_menu(const std::vector<ops::ProjectStatus>& projects, bool daemon_running, bool action_running) {
  Menu menu;
  for (auto& line : status_lines(projects, daemon_running)) {
    menu.push_back({MenuEntry::Kind::Status, "", std::move(line), false});
  }
  menu.push_back(separator());
  menu.push_back(item(kStartId, "Start watching", !daemon_running && !action_running));
  menu.push_back(item(kStopId, "Stop watching", daemon_running && !action_running));
  menu.push_back(separator());
  menu.push_back(item(kOpenGuiId, "Open Quaverlyn", true));
  menu.push_back(item(kAboutId, "About", true));
  menu.push_back(separator());
  menu.push_back(item(kQuitId, "Quit", true));
  return menu;
}

// A work id not seen before gives no toast, so takes that existed when the tray started are not
// announced. From 4 to 5 reads "Take 5 signed."; from 4 to 7 reads "3 new takes signed (now at
// take 7).". The early return also keeps the unsigned subtraction from wrapping.
std::optional<Toast> new_take_toast(const LastSequences& last_sequences, const ops::ProjectStatus& project) {
  auto known = last_sequences.find(project.work_id);
  if (known == last_sequences.end() || project.current_sequence <= known->second) return std::nullopt;
  const std::uint64_t added = project.current_sequence - known->second;
  Toast toast;
  toast.title = project.title ? *project.title : "Untitled session";
  toast.body = added == 1
                   ? fmt::format("Take {} signed.", project.current_sequence)
                   : fmt::format("{} new takes signed (now at take {}).", added, project.current_sequence);
  return toast;
}

std::vector<Toast> announce_new_takes(LastSequences& last_sequences,
                                      const std::vector<ops::ProjectStatus>& projects) {
  // One entry per work id, at the first place it appears, holding its highest sequence (and that
  // entry's title).
  std::vector<const ops::ProjectStatus*> newest;
  // The keys and the pointers in newest refer into projects, which must stay unchanged throughout.
  std::map<std::string_view, std::size_t> slot;
  for (const auto& p : projects) {
    auto [at, added] = slot.try_emplace(p.work_id, newest.size());
    // A at 3, B at 1, A at 5 leaves A at 5 followed by B at 1.
    if (added) {
      newest.push_back(&p);
    } else if (p.current_sequence > newest[at->second]->current_sequence) {
      newest[at->second] = &p;
    }
  }
  std::vector<Toast> toasts;
  std::size_t more = 0;
  for (const auto* p : newest) {
    // The limit counts toasts made, not projects looked at. Once it is reached, further projects
    // with new takes are only counted for the summary.
    if (toasts.size() < kMaxTakeToasts) {
      if (auto toast = new_take_toast(last_sequences, *p)) toasts.push_back(std::move(*toast));
    } else {
      auto known = last_sequences.find(p->work_id);
      if (known != last_sequences.end() && p->current_sequence > known->second) ++more;
    }
    // Raised after the comparison, which needs the old number. A new id starts at 0 and takes the
    // current number. It is never lowered, so going from 7 to 5 and back to 7 announces nothing.
    auto& seen = last_sequences[p->work_id];
    if (p->current_sequence > seen) seen = p->current_sequence;
  }
  if (more > 0) {
    toasts.push_back({"New takes signed", fmt::format("{} more session{} {} new takes.", more,
                                                      more == 1 ? "" : "s", more == 1 ? "has" : "have")});
  }
  return toasts;
}

std::string about_text() {
  return fmt::format(
      "Version {}\n"
      "Quaverlyn keeps a signed, dated record of every take of your sessions.\n"
      "This tray shows whether the background watcher is running and what it watches, starts and "
      "stops it, and tells you about each take it signs.\n"
      "\n"
      "Privacy: zero network calls. Nothing about your sessions or signing key leaves this computer "
      "unless you choose to share an evidence pack yourself.",
      ops::watcher_protocol::kWatcherVersion);
}

}  // namespace tamsel::tray
