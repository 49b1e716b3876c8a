#include "tamsel/gui/model/themes.hpp"

#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "tamsel/core/fsutil.hpp"

namespace tamsel::gui::theme {

extern const unsigned char builtin_themes_toml[];
extern const std::size_t builtin_themes_toml_size;

namespace {

namespace fs = std::filesystem;

// Reads one required value of `table` into `out`; false when absent or of another type.
bool read_text(const toml::table& table, std::string_view key, std::string& out) {
  const auto* node = table.get(key);
  if (node == nullptr || !node->is_string()) return false;
  out = node->as_string()->get();
  return true;
}

// A number written as a float or an integer.
bool read_number(const toml::table& table, std::string_view key, double& out) {
  const auto* node = table.get(key);
  if (node == nullptr) return false;
  if (const auto* f = node->as_floating_point()) {
    out = f->get();
    return true;
  }
  if (const auto* i = node->as_integer()) {
    out = static_cast<double>(i->get());
    return true;
  }
  return false;
}

Result<ThemeDef> read_theme(const std::string& id, const toml::table& t) {
  ThemeDef d;
  struct Text {
    std::string_view key;
    std::string ThemeDef::*field;
  };
  static constexpr Text kTexts[] = {{"name", &ThemeDef::name},
                                    {"mode", &ThemeDef::mode},
                                    {"description", &ThemeDef::description},
                                    {"desk", &ThemeDef::desk},
#define TAMSEL_COLOR_KEY(name) {#name, &ThemeDef::name},
                                    TAMSEL_THEME_COLORS(TAMSEL_COLOR_KEY)
#undef TAMSEL_COLOR_KEY
  };
  for (const auto& k : kTexts) {
    if (!read_text(t, k.key, d.*k.field)) {
      return Error("theme " + id + ": missing or mistyped key " + std::string(k.key));
    }
  }
  if (!read_number(t, "scrim_alpha", d.scrim_alpha)) {
    return Error("theme " + id + ": missing or mistyped key scrim_alpha");
  }
  return d;
}

Result<AlphaDef> read_alpha(const toml::table& t) {
  AlphaDef a;
  struct Number {
    std::string_view key;
    double AlphaDef::*field;
  };
  static constexpr Number kNumbers[] = {
#define TAMSEL_ALPHA_KEY(name) {#name, &AlphaDef::name},
      TAMSEL_THEME_ALPHAS(TAMSEL_ALPHA_KEY)
#undef TAMSEL_ALPHA_KEY
          {"divider_light", &AlphaDef::divider_light},
  };
  for (const auto& k : kNumbers) {
    if (!read_number(t, k.key, a.*k.field))
      return Error("[alpha]: missing or mistyped key " + std::string(k.key));
  }
  return a;
}

}  // namespace

std::string_view builtin_themes_text() {
  return {reinterpret_cast<const char*>(builtin_themes_toml), builtin_themes_toml_size};
}

const ThemesFile& builtin_themes() {
  static const ThemesFile themes = [] {
    auto parsed = parse_themes(builtin_themes_text());
    if (!parsed) {
      std::fprintf(stderr, "bundled themes.toml must always parse: %s\n", parsed.error().chain().c_str());
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return themes;
}

Result<ThemesFile> parse_themes(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Error("not a valid theme file", {std::string(e.description())});
  }
  ThemesFile file;
  if (!read_text(doc, "default", file.default_id)) return Error("missing or mistyped key default");
  if (const auto* f = doc.get("follow_system")) {
    if (!f->is_boolean()) return Error("mistyped key follow_system");
    file.follow_system = f->as_boolean()->get();
  }
  if (!read_text(doc, "system_light", file.system_light))
    return Error("missing or mistyped key system_light");
  if (!read_text(doc, "system_dark", file.system_dark)) return Error("missing or mistyped key system_dark");
  const auto* alpha = doc.get_as<toml::table>("alpha");
  if (alpha == nullptr) return Error("missing table [alpha]");
  TAMSEL_TRY_ASSIGN(alphas, read_alpha(*alpha));
  file.alpha = alphas;
  const auto* themes = doc.get_as<toml::table>("themes");
  if (themes == nullptr) return Error("missing table [themes]");
  for (const auto& [key, node] : *themes) {
    const std::string id(key.str());
    const auto* table = node.as_table();
    if (table == nullptr) return Error("theme " + id + " is not a table");
    TAMSEL_TRY_ASSIGN(def, read_theme(id, *table));
    file.themes.emplace(id, std::move(def));
  }
  // A file that names no theme a palette could be built from is of no use: treat it as broken.
  bool usable = file.themes.count(file.default_id) != 0;
  for (auto id : kBuiltinIds) usable = usable || file.themes.count(std::string(id)) != 0;
  if (!usable) return Error("the theme file holds no usable theme");
  return file;
}

LoadedThemes load_themes(const std::optional<fs::path>& folder) {
  if (!folder) return {builtin_themes(), false};
  const fs::path file = *folder / "themes.toml";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    fs::create_directories(*folder, ec);
    (void)core::fsutil::replace_file(file, builtin_themes_text());
  }
  auto text = core::fsutil::read_text_file(file, core::fsutil::kSmallFileLimit);
  if (!text) return {builtin_themes(), false};
  auto parsed = parse_themes(*text);
  if (!parsed) return {builtin_themes(), false};
  return {std::move(parsed).value(), true};
}

}  // namespace tamsel::gui::theme
