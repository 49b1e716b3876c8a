/*
 * Loads and saves the application's settings as one JSON object in config.json. Loading ends in
 * one of three ways: defaults when there is no path or no file, the parsed values when the file is
 * good, or defaults with the file moved aside when it can't be read or parsed. In the last case
 * the result also tells whether later saves may write, and load_notice words it for the user. The
 * field table, the reader's switch and the serializer must cover the same fields.
 */
#include "tamsel/gui/model/app_config.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/platform/user_service.hpp"

namespace tamsel::gui::settings {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// A field's position here is the number read_config switches on: theme_id is 0,
// default_checkpoint_interval_minutes is 6. Moving or inserting an entry without renumbering the
// cases would read values into the wrong members.
constexpr std::array<json::FieldSpec, 7> kFields{{
    {"theme_id", false},
    {"follow_system", false},
    {"mark_unsigned_in_sidebar", false},
    {"last_full_sweep", false},
    {"ignored_found_paths", false},
    {"has_launched_before", false},
    {"default_checkpoint_interval_minutes", false},
}};
constexpr json::RecordSpec kSpec{"AppConfig", kFields, 0};

bool read_config(json::Reader& r, AppConfig& c) {
  // Only the object form: the file is written that way and nothing else writes it.
  if (r.peek_ws() != '{') return r.fail_invalid_type("struct AppConfig");
  return r.read_record(kSpec, [&](std::size_t i) {
    switch (i) {
      case 0:
        return r.read_string(c.theme_id);
      case 1:
        return r.read_bool(c.follow_system);
      case 2:
        return r.read_bool(c.mark_unsigned_in_sidebar);
      case 3:
        return r.read_optional_string(c.last_full_sweep);
      case 4:
        return r.read_string_list(c.ignored_found_paths);
      case 5:
        return r.read_bool(c.has_launched_before);
      // Stands for index 6 alone while the table has seven entries; an eighth without its own case
      // would land here and be read as the interval.
      default:
        return r.read_optional_u32(c.default_checkpoint_interval_minutes);
    }
  });
}

// A free name beside `file` for moving it aside.
fs::path aside_name(const fs::path& file) {
  fs::path candidate = file;
  candidate += ".unreadable";
  // Each pass tests the name made by the pass before: config.json.unreadable first, then
  // config.json.unreadable-2, then -3. symlink_status doesn't follow links, so a dangling link
  // counts as a taken name.
  for (int n = 2; n <= 100; ++n) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    candidate = file;
    candidate += ".unreadable-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

std::optional<fs::path> app_folder() {
  auto base = platform::user_service::config_home();
  if (!base) return std::nullopt;
  return *base / "tamsel-gui";
}

std::optional<fs::path> app_config_path() {
  auto folder = app_folder();
  if (!folder) return std::nullopt;
  return *folder / "config.json";
}

std::string serialize_app_config(const AppConfig& c) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("theme_id");
  w.string(c.theme_id);
  w.key("follow_system");
  w.boolean(c.follow_system);
  w.key("mark_unsigned_in_sidebar");
  w.boolean(c.mark_unsigned_in_sidebar);
  w.key("last_full_sweep");
  w.optional_string(c.last_full_sweep);
  w.key("ignored_found_paths");
  w.string_list(c.ignored_found_paths);
  w.key("has_launched_before");
  w.boolean(c.has_launched_before);
  w.key("default_checkpoint_interval_minutes");
  if (c.default_checkpoint_interval_minutes) {
    w.u64(*c.default_checkpoint_interval_minutes);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

Result<AppConfig> parse_app_config(std::string_view text) {
  return json::read_whole<AppConfig>(text, read_config);
}

LoadedConfig load_app_config(const std::optional<fs::path>& path) {
  LoadedConfig loaded;
  if (!path) return loaded;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link isn't not_found and goes on to the
  // read instead of passing for a missing file.
  if (fs::symlink_status(*path, ec).type() == fs::file_type::not_found) return loaded;

  auto text = core::fsutil::read_text_file(*path, core::fsutil::kSmallFileLimit);
  if (text.ok()) {
    if (auto parsed = parse_app_config(*text)) {
      loaded.config = std::move(parsed).value();
      loaded.source = LoadedConfig::Source::File;
      return loaded;
    }
  }
  // The file is there but unusable. Keep it for its owner instead of overwriting it, and carry on
  // with the defaults of an application that has run before.
  loaded.source = LoadedConfig::Source::SetAside;
  // Without this, make_gui_app would take the defaults for a first start and call start_first_run.
  loaded.config.has_launched_before = true;
  const fs::path aside = aside_name(*path);
  fs::rename(*path, aside, ec);
  if (ec) {
    // The unusable file is still in its place, so save_settings must not write over it;
    // set_aside_to stays empty, which picks load_notice's second wording.
    loaded.writable = false;
    return loaded;
  }
  loaded.set_aside_to = aside;
  (void)save_app_config(path, loaded.config);
  return loaded;
}

std::optional<std::string> load_notice(const LoadedConfig& loaded, const std::optional<fs::path>& path) {
  if (loaded.source != LoadedConfig::Source::SetAside) return std::nullopt;
  if (loaded.set_aside_to) {
    return fmt::format(
        "Your settings file couldn't be read, so the default settings are in use. The old file was kept as "
        "{}.",
        core::display_path(*loaded.set_aside_to));
  }
  return fmt::format(
      "Your settings file couldn't be read, so the default settings are in use; the file was left as it was "
      "at "
      "{} and is not written over.",
      path ? core::display_path(*path) : std::string("its place"));
}

Status save_app_config(const std::optional<fs::path>& path, const AppConfig& config) {
  if (!path) return Error("no folder for the application's settings");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  return core::fsutil::replace_file(*path, serialize_app_config(config));
}

}  // namespace tamsel::gui::settings
