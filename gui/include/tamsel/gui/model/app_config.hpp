// The application's own settings: the record, and its file `config.json` in the application's
// folder ($XDG_CONFIG_HOME/tamsel-gui, default ~/.config/tamsel-gui).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/result.hpp"

namespace tamsel::gui {

struct AppConfig {
  std::string theme_id = "tape-room";
  bool follow_system = false;
  // Kept and saved only; the settings screen shows and changes it.
  bool mark_unsigned_in_sidebar = false;
  // When the last check of every session finished: RFC 3339 in UTC (+00:00); never parsed here.
  std::optional<std::string> last_full_sweep;
  std::vector<std::string> ignored_found_paths;
  // False until the first run has turned the background watcher on.
  bool has_launched_before = false;
  std::optional<std::uint32_t> default_checkpoint_interval_minutes;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

namespace settings {

// The application's folder: "tamsel-gui" in the user's configuration folder; none when neither
// XDG_CONFIG_HOME nor HOME names one.
std::optional<std::filesystem::path> app_folder();

// The settings file in the application's folder.
std::optional<std::filesystem::path> app_config_path();

// The file's text: pretty JSON, two-space indentation, keys in the record's order, no final newline.
std::string serialize_app_config(const AppConfig& config);

// Reads a whole settings text: one JSON object; absent keys take their defaults, unknown keys are
// skipped, a wrong type, a repeated key or text that is not JSON refuses the whole text.
Result<AppConfig> parse_app_config(std::string_view text);

// What loading found.
struct LoadedConfig {
  enum class Source {
    Defaults,  // no file (or no folder): a first run
    File,      // read from the file
    SetAside,  // the file could not be read or parsed: moved aside, defaults in force
  };
  AppConfig config;
  Source source = Source::Defaults;
  // Where an unusable file was moved.
  std::optional<std::filesystem::path> set_aside_to;
  // False when an unusable file could not be moved aside: it must not be overwritten either.
  bool writable = true;
};

// Reads the settings file at `path` (none: defaults). A file that exists but cannot be read or does
// not parse is renamed aside ("config.json.unreadable", then "-2", "-3", ...) and a fresh file with
// the defaults is written in its place; since the application has run before, those defaults say
// `has_launched_before`, so the next start is no first run. When it cannot be moved aside it is
// left untouched and `writable` is false.
LoadedConfig load_app_config(const std::optional<std::filesystem::path>& path);

// What the outcome line says once after loading, when the file was unusable and the defaults are in
// force: where the old file was kept. None when the file was read or there was none.
std::optional<std::string> load_notice(const LoadedConfig& loaded,
                                       const std::optional<std::filesystem::path>& path);

// Writes the whole file through a temporary file and a rename, creating the folder first.
Status save_app_config(const std::optional<std::filesystem::path>& path, const AppConfig& config);

}  // namespace settings
}  // namespace tamsel::gui
