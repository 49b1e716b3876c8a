// The studio overview's decisions, drawn by its view: keeping the snapshot current, the figures of
// the stat strip and the cards, the page's one or two columns, and what its controls do. Also the
// cells of the full session list's rows, which show the same sessions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/overview/attention.hpp"
#include "features/overview/overview_state.hpp"
#include "features/wizard/new_session_wizard_state.hpp"
#include "tamsel/core/clock.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/app_config.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/project_check_cache.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui::overview {

// What the overview is run and drawn with: its own state, the settings it keeps (the ignored folders,
// the last full sweep), the wizard it opens, the list of sessions, the running operation, the
// watcher's last answer, the application (its routes, its settings, the watcher asked again), the
// launcher of its snapshot's work and the clock.
struct OverviewParts {
  OverviewState& overview;
  AppConfig& config;
  NewSessionWizardState& wizard;
  RegistryCache& registry;
  Jobs& jobs;
  Host& host;
  const std::optional<ops::WatcherSummary>& watched_sessions;
  const Palette& palette;
  JobLauncher* launcher = nullptr;
  const core::Clock* clock = nullptr;
};

// ---- the snapshot

// Takes a snapshot that has been made in the background, and starts making one (on `launcher`,
// leaving out the `ignored` folders) when there is none and none is being made, or when the
// registry has stopped or started reading since the snapshot was made. Runs at the start of every
// frame; true when a snapshot was taken (the window draws it soon).
bool keep_snapshot_current(OverviewState& state, RegistryCache& registry, JobLauncher* launcher,
                           const core::Clock* clock, const std::vector<std::string>& ignored);

// Starts making the snapshot again (a finished check of every session, an ignored folder); the one
// shown stays until the new one has been made. An older run still going is dropped. Nothing starts
// without a launcher or a clock.
void refresh_snapshot(OverviewState& state, JobLauncher* launcher, const core::Clock* clock,
                      const std::vector<std::string>& ignored);

// The heading: "Everything's on the record", or kRegistryUnreadable while the registry does not read.
std::string_view heading_title(RegistryCache& registry);

// ---- the stat strip

struct StatTile {
  std::string value;
  std::string caption;
  std::string tile_label;
  bool flagged = false;  // the value in the warning colour
  friend bool operator==(const StatTile&, const StatTile&) = default;
};

struct ItemCounts {
  std::uint64_t urgent = 0;
  std::uint64_t other = 0;
};
// The items by urgency; a registry that does not read counts as one urgent item.
ItemCounts count_items(const OverviewSnapshot& s);

// What the attention card says when it lists no item.
std::string_view attention_empty_text(const OverviewSnapshot& s);

// Saved copies of audio and of project files plus the ledgers.
std::uint64_t stored_total(const OverviewSnapshot& s);

// "{} free on this disk" for the disk of the central store when it was measured, else what the
// total is made of.
std::string history_caption(const OverviewSnapshot& s);

// SESSIONS TRACKED, COVERAGE, NEEDS ATTENTION, SIGNED HISTORY.
std::array<StatTile, 4> stat_tiles(const OverviewSnapshot& s, ItemCounts counts, std::uint64_t total);

// ---- the page's columns

struct CardColumns {
  bool two = false;
  float main = 0;  // the single column, or the main column of two
  float side = 0;  // the side column of two
};
inline constexpr float kInset = 26;
inline constexpr float kCardGap = 22;
inline constexpr float kSideColumn = 292;
inline constexpr float kTwoColumnsFrom = 634;
// The columns for a page `top_width` wide: two from 634 points of content on.
CardColumns card_columns(float top_width);

// ---- the cards

// A labelled figure of a card.
struct Figure {
  std::string label;
  std::string value;
  friend bool operator==(const Figure&, const Figure&) = default;
};

// "Takes signed", "Longest unsigned stretch", "Evidence packs built".
std::array<Figure, 3> this_month_figures(const OverviewSnapshot& s);

struct WatcherCard {
  bool checking = true;  // no answer yet: "Checking…" alone
  bool running = false;
  std::string state;                    // "Running" or "Not running"
  std::optional<std::string> watching;  // "watching {} session(s)" while running
  Figure last_take;                     // "Last automatic take"
  bool offer_settings = false;          // "Turn on in Settings"
  // While not running, when the last watcher could not start: "Couldn't start: {}: {}" with the
  // first and the last line of its reason, and the whole reason for the hover text.
  std::optional<std::string> why_not_running;
  std::optional<std::string> why_not_running_detail;
  friend bool operator==(const WatcherCard&, const WatcherCard&) = default;
};
WatcherCard watcher_card(const std::optional<ops::WatcherSummary>& summary, const core::Clock& clock);

// "Turn on in Settings": the settings screen, with a fresh look at the watcher.
void turn_on_in_settings(Host& host);

// The check-everything control: its label, whether it can be clicked, and the last sweep's time.
struct SweepControl {
  std::string label;
  bool enabled = false;
  std::string last_sweep;  // "not tracked yet", or the relative time
  friend bool operator==(const SweepControl&, const SweepControl&) = default;
};
SweepControl sweep_control(const Jobs& jobs, const AppConfig& config, const core::Clock& clock);

// "Check everything": the check of every registered session, shown in the banner.
bool start_sweep(Jobs& jobs);

// "Check everything" has ended: its time is kept in the settings, the snapshot and what the watcher
// watches are made again, and the outcome sums up what it found.
void on_swept(OverviewParts parts, ops::SweepSummary summary);
// The sweep never fails: one that broke off sums up what it found, which is lost with it.
void on_sweep_broke_off(OverviewParts parts, const Error& error, JobDialog from);

// The storage bar's three shares of the total, each in [0, 1]; all zero for an empty total.
struct StorageShares {
  float audio = 0;
  float project = 0;
  float ledger = 0;
};
StorageShares storage_shares(const OverviewSnapshot& s);

// "{path} · touched {when}"
std::string found_second_line(const FoundFolder& f);

// What the found card's buttons asked for in one frame (the last click of each kind counts).
struct FoundChoices {
  std::optional<std::string> ignore;  // the folder's path text
  std::optional<FoundFolder> start;   // the folder to start signing
};

// Applies the found card's choices after its rows: "Ignore" remembers the path in the settings,
// saves them, takes the folder off the snapshot shown and makes the snapshot again; "Start signing"
// opens the new-session wizard on that folder, named after it, with an empty credit.
void apply_found_choices(OverviewParts& parts, const FoundChoices& choices);

// A click on an attention row: that session's page.
void open_item(Host& host, const AttentionItem& item);

}  // namespace tamsel::gui::overview
