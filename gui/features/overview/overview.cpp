/*
 * Keeps the overview's snapshot current and turns it into the texts and figures of the page. A
 * finished background pass arrives through snapshot_rx and replaces the shared snapshot as a
 * whole; the functions for tiles, cards and shares only read it. The item counts and the stored
 * total are computed first and handed to stat_tiles. The remaining functions carry out clicks by
 * changing the settings, the wizard or the route.
 */
#include "features/overview/overview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/routing.hpp"
#include "tamsel/gui/model/texts.hpp"

namespace tamsel::gui::overview {

// Takes a finished pass first and only then decides whether another is due, so a result that no
// longer matches the registry's state is replaced in the same call.
void keep_snapshot_current(GuiApp& app) {
  if (app.overview.snapshot_rx) {
    if (auto made = app.overview.snapshot_rx->try_recv()) {
      app.overview.snapshot_rx.reset();
      // The snapshot is replaced, not edited, so a holder of the old pointer keeps a complete one.
      app.overview.snapshot = std::make_shared<const OverviewSnapshot>(std::move(*made));
      app.repaint_requested = true;
    }
  }
  // While the registry is first read the screens cannot tell whether it reads.
  if (app.overview.snapshot_rx || app.registry.reading()) return;
  // A registry that stopped or started reading changes the whole pass: it is made again.
  if (!app.overview.snapshot ||
      app.overview.snapshot->registry_unreadable.has_value() != app.registry.unreadable().has_value()) {
    refresh_snapshot(app);
  }
}

// Asks the registry itself, not the snapshot, so the heading can change before a new pass has
// ended.
std::string_view heading_title(GuiApp& app) {
  return app.registry.unreadable() ? kRegistryUnreadable : "Everything's on the record";
}

void refresh_snapshot(GuiApp& app) {
  const core::Clock* clock = app.ports.clock;
  if (clock == nullptr || app.ports.jobs == nullptr) return;
  // The ignored paths are copied into the work, which runs apart from later changes to the
  // settings. The clock is captured as a pointer and must outlive the work. While the new receiver
  // is set, keep_snapshot_current starts nothing further.
  app.overview.snapshot_rx = launch_probe<OverviewSnapshot>(
      app,
      [ignored = app.config.ignored_found_paths, clock] {
        run_behind_the_window();
        return collect_attention(ignored, *clock);
      },
      OverviewSnapshot{});
}

ItemCounts count_items(const OverviewSnapshot& s) {
  ItemCounts c;
  // The conditional yields the counter itself, so the increment lands on the chosen one.
  for (const auto& item : s.items) ++(item.urgent ? c.urgent : c.other);
  // The registry that does not read is the one urgent thing the pass could find.
  if (s.registry_unreadable) ++c.urgent;
  return c;
}

// With an unreadable registry the list is empty although count_items reports one urgent thing;
// this text accounts for the difference.
std::string_view attention_empty_text(const OverviewSnapshot& s) {
  return s.registry_unreadable ? "No session could be checked: the list of sessions can't be read."
                               : "Nothing needs you, from what this pass can check.";
}

// Also the divisor in storage_shares, so a new kind of stored bytes has to be added in both.
std::uint64_t stored_total(const OverviewSnapshot& s) {
  return s.stored_audio_bytes + s.stored_project_bytes + s.ledger_bytes;
}

std::string history_caption(const OverviewSnapshot& s) {
  if (s.store_free_bytes) return core::fsutil::human_size(*s.store_free_bytes) + " free on this disk";
  return "saved copies and ledgers";
}

std::array<StatTile, 4> stat_tiles(const OverviewSnapshot& s, ItemCounts counts, std::uint64_t total) {
  std::array<StatTile, 4> t;
  // The pass ran over no session in this case, so a count of 0 would mislead; a flagged question
  // mark stands in.
  if (s.registry_unreadable) {
    t[0] = {"?", "the list of sessions can't be read", "SESSIONS TRACKED", true};
  } else {
    t[0] = {std::to_string(s.sessions_tracked),
            fmt::format("{} signed something this month", s.sessions_signed_30d), "SESSIONS TRACKED", false};
  }
  // The test for zero also guards the division below.
  if (s.coverage_available && s.compared_folders != 0) {
    // Multiplying first keeps the integer division useful, and the result is cut, not rounded: 2
    // of 3 folders give 66%.
    t[1] = {fmt::format("{}%", s.tracked_sessions * 100 / s.compared_folders),
            fmt::format("{} of {} session folders found", s.tracked_sessions, s.compared_folders), "COVERAGE",
            false};
  } else {
    t[1] = {"N/A", "Not available yet: no session folders to compare against", "COVERAGE", false};
  }
  const std::uint64_t n = counts.urgent + counts.other;
  // Padded to two digits: 3 reads "03", and 12 stays "12".
  t[2] = {fmt::format("{:02}", n),
          n == 0 ? std::string("nothing found, from what this pass can check")
                 : fmt::format("{} urgent, {} worth a look", counts.urgent, counts.other),
          "NEEDS ATTENTION", n != 0};
  t[3] = {core::fsutil::human_size(total), history_caption(s), "SIGNED HISTORY", false};
  return t;
}

CardColumns card_columns(float top_width) {
  // The inset is taken off both sides, and a page narrower than 52 gives 0 instead of a negative
  // width.
  const float x = std::max(top_width - 2 * kInset, 0.0f);
  // A page of 686 leaves 634 and gets two columns, 320 and 292 with a gap of 22. At 685 it stays a
  // single column of 633.
  if (x < kTwoColumnsFrom) return {false, x, 0};
  return {true, x - kCardGap - kSideColumn, kSideColumn};
}

std::array<Figure, 3> this_month_figures(const OverviewSnapshot& s) {
  std::string gap = "None";
  // Depends on the session's presence, not on the days, because a longest gap of 0 days is a real
  // figure.
  if (s.longest_gap_session) {
    gap = fmt::format("{} day{} \u00b7 {}", s.longest_gap_days, s.longest_gap_days == 1 ? "" : "s",
                      *s.longest_gap_session);
  }
  return {Figure{"Takes signed", std::to_string(s.takes_signed_30d)}, Figure{"Longest unsigned stretch", gap},
          Figure{"Evidence packs built", std::to_string(s.packs_built_30d)}};
}

WatcherCard watcher_card(const std::optional<ops::WatcherSummary>& summary, const core::Clock& clock) {
  WatcherCard c;
  // The card's defaults already say that the answer is awaited.
  if (!summary) return c;
  c.checking = false;
  c.running = summary->watcher_running;
  c.state = c.running ? "Running" : "Not running";
  if (c.running) {
    const std::uint64_t n = summary->watched_sessions;
    c.watching = fmt::format("watching {} {}", n, n == 1 ? "session" : "sessions");
  } else if (summary->why_not_running) {
    const std::string& why = *summary->why_not_running;
    // The outermost words and the innermost cause; the whole chain on hover.
    const std::string first = why.substr(0, why.find('\n'));
    // Without a line break rfind gives npos, and adding 1 wraps it to 0, so the last line is then
    // the whole reason. It equals the first and is printed once. For three lines a, b and c the
    // card says a and c.
    const std::string last = why.substr(why.rfind('\n') + 1);
    c.why_not_running = first == why ? fmt::format("Couldn't start: {}", first)
                                     : fmt::format("Couldn't start: {}: {}", first, last);
    c.why_not_running_detail = why;
  }
  c.last_take = {"Last automatic take",
                 summary->last_automatic_take
                     ? widgets::format_relative_time(*summary->last_automatic_take, clock)
                     : std::string("None yet")};
  c.offer_settings = !c.running;
  return c;
}

void turn_on_in_settings(GuiApp& app) {
  app.route = Route::settings();
  start_watcher_status_query(app);
}

SweepControl sweep_control(const GuiApp& app) {
  SweepControl c;
  // Follows the application's busy state, so the button can't be clicked while an operation runs.
  c.enabled = !app.busy();
  c.label = c.enabled ? "Check everything" : "Checking\u2026";
  // The clock is used only when a sweep time is stored, and must be set by then.
  c.last_sweep = app.config.last_full_sweep
                     ? widgets::format_relative_time(*app.config.last_full_sweep, *app.ports.clock)
                     : std::string("not tracked yet");
  return c;
}

StorageShares storage_shares(const OverviewSnapshot& s) {
  const std::uint64_t total = stored_total(s);
  // Avoids dividing zero by zero, which would give shares that are not numbers. Otherwise 600, 300
  // and 100 bytes become 0.6, 0.3 and 0.1.
  if (total == 0) return {};
  const auto share = [&](std::uint64_t part) { return static_cast<float>(part) / static_cast<float>(total); };
  return {share(s.stored_audio_bytes), share(s.stored_project_bytes), share(s.ledger_bytes)};
}

std::string found_second_line(const FoundFolder& f) {
  return fmt::format("{} \u00b7 touched {}", f.path, f.last_touched);
}

// The path has to join the settings before refresh_snapshot, which copies the ignored list for its
// pass; otherwise the folder would return with the new snapshot.
void apply_found_choices(GuiApp& app, const FoundChoices& choices) {
  if (choices.ignore) {
    app.config.ignored_found_paths.push_back(*choices.ignore);
    save_settings(app);
    if (app.overview.snapshot) {
      // Shown without the folder until the snapshot has been made again.
      auto shown = std::make_shared<OverviewSnapshot>(*app.overview.snapshot);
      const auto before = shown->found.size();
      std::erase_if(shown->found, [&](const FoundFolder& f) { return f.path == *choices.ignore; });
      // The removed folders leave the comparison too, so coverage is right at once: with 3 tracked
      // sessions and 1 found, ignoring it lowers 4 to 3 and raises 75% to 100%.
      if (shown->coverage_available) shown->compared_folders -= before - shown->found.size();
      app.overview.snapshot = std::move(shown);
    }
    refresh_snapshot(app);
  }
  // Only fills in the wizard's state; nothing is registered or signed here. The credit is cleared
  // so that none is carried over from an earlier use.
  if (choices.start) {
    app.wizard.folder = std::filesystem::path(choices.start->path);
    app.wizard.name = choices.start->name;
    app.wizard.credit.clear();
    app.wizard.details_open = true;
  }
}

void open_item(GuiApp& app, const AttentionItem& item) {
  show_session(app, item.path);
}

}  // namespace tamsel::gui::overview
