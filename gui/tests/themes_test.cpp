// The theme file and the palettes built from it.
#include "tamsel/gui/model/themes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tamsel/gui/model/palette.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// The built-in text with one line replaced (or removed when `with` is empty).
std::string edited(const std::string& line, const std::string& with) {
  // Everything from the first match of `line` to the end of its line is swapped out, so `line` may
  // stop short of the line's end. It has to occur in the text: a miss is reported by the
  // expectation, then replace() throws std::out_of_range for the npos position.
  std::string text(theme::builtin_themes_text());
  const auto at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  // The 2 takes in the CRLF itself, so an empty `with` leaves no blank line behind.
  const auto end = text.find("\r\n", at) + 2;
  text.replace(at, end - at, with.empty() ? "" : with + "\r\n");
  return text;
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // `from` must occur in the text: replace() throws std::out_of_range when find() returns npos.
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ThemeFile, BuiltInTextIsCrlfAndReadsIntoTheSixThemes) {
  const std::string text(theme::builtin_themes_text());
  // rfind with position 0 can only match at the start, which makes this a starts-with check.
  EXPECT_EQ(text.rfind("# Theme configuration for Tamsel.\r\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ASSERT_EQ(text[at - 1], '\r') << "every line ends in CRLF";
  }
  const ThemesFile& t = theme::builtin_themes();
  EXPECT_EQ(t.default_id, "tape-room");
  EXPECT_FALSE(t.follow_system);
  EXPECT_EQ(t.system_light, "studio-white");
  EXPECT_EQ(t.system_dark, "tape-room");
  // Filled by position: divider, hairline, row_hover, btn_hover, btn_active, text_2, text_3,
  // label, faint, divider_light. Reordering AlphaDef's fields changes what these numbers mean.
  EXPECT_EQ(t.alpha, (AlphaDef{0.22, 0.11, 0.055, 0.08, 0.14, 0.78, 0.55, 0.42, 0.32, 0.28}));
  ASSERT_EQ(t.themes.size(), 6u);
  const ThemeDef& tape = t.themes.at("tape-room");
  // The whole definition is compared, again by position: name, mode and description, then the
  // colours from desk to scrim, then scrim_alpha.
  EXPECT_EQ(tape,
            (ThemeDef{"Tape Room", "dark", "Warm neutral dark and signal red. The default.", "#0a0a0a",
                      "#151312", "#0e0d0c", "#191716", "#171514", "#211f1e", "#1b1918", "#111010", "#f3f2f2",
                      "#ec3013", "#ff4a2b", "#c02409", "#0e0d0c", "#ff8b74", "#060606", 0.68}));
  const ThemeDef& acetate = t.themes.at("acetate");
  EXPECT_EQ(acetate,
            (ThemeDef{"Acetate", "light", "Warm cream and deep teal. Easiest on daylight.", "#ded6c8",
                      "#f5efe4", "#ebe4d7", "#fdf9f1", "#efe8db", "#fdf9f1", "#ece5d8", "#fdf9f1", "#2b2521",
                      "#0f6f63", "#0c5a50", "#084840", "#f5efe4", "#b3502a", "#2b2521", 0.40}));
  EXPECT_EQ(t.themes.at("studio-white").description, "Paper-white and red \u2014 the printed look.");
  EXPECT_EQ(t.themes.at("patch-bay").scrim_alpha, 0.74);
}

TEST(ThemeFile, WhatReadingAcceptsAndRefuses) {
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  // A complete theme with three oddities that reading must tolerate: "Light" with a capital,
  // scrim_alpha as the integer 1, and the unknown key `comment`. It starts with its own table
  // header, so it can be appended to any complete theme text.
  const std::string seventh =
      "\r\n[themes.my-room]\r\nname = \"My Room\"\r\nmode = \"Light\"\r\ndescription = \"x\"\r\n"
      "desk = \"#000000\"\r\nground = \"#111111\"\r\ntitlebar = \"#000000\"\r\nheader = \"#000000\"\r\n"
      "sidebar = \"#000000\"\r\nsurface = \"#000000\"\r\nactionbar = \"#000000\"\r\ninput = \"#000000\"\r\n"
      "ink = \"#ffffff\"\r\naccent = \"#ff0000\"\r\naccent_hover = \"#ff0000\"\r\naccent_press = "
      "\"#ff0000\"\r\n"
      "on_accent = \"#000000\"\r\nwarn = \"#ff8800\"\r\nscrim = \"#000000\"\r\nscrim_alpha = 1\r\ncomment = "
      "\"hi\"\r\n";
  // The three top-level keys stand before [alpha] because TOML assigns a key to the table header
  // above it.
  const std::string only_mine =
      "default = \"my-room\"\r\nsystem_light = \"my-room\"\r\nsystem_dark = \"my-room\"\r\n[alpha]\r\n"
      "divider = 0.2\r\nhairline = 0.1\r\nrow_hover = 0.1\r\nbtn_hover = 0.1\r\nbtn_active = 0.1\r\n"
      "text_2 = 0.1\r\ntext_3 = 0.1\r\nlabel = 0.1\r\nfaint = 0.1\r\ndivider_light = 0.1\r\n" +
      seventh;
  // Only follow_system may be left out, and a value of the wrong type is refused rather than
  // converted. An unknown default still reads in the built-in text, where other built-in themes
  // remain to fall back on; the same mistake in `only_mine` is refused, even though system_light
  // and system_dark name a theme that exists. The unknown key is put in front so that it lands at
  // top level, not in the last theme's table.
  const Case cases[] = {
      {"built-in", std::string(theme::builtin_themes_text()), true},
      {"with a byte-order mark", "\xEF\xBB\xBF" + std::string(theme::builtin_themes_text()), true},
      {"no follow_system", edited("follow_system = false", ""), true},
      {"no default", edited("default       = \"tape-room\"", ""), false},
      {"no desk", edited("desk         = \"#0a0a0a\"", ""), false},
      {"no alpha key", edited("faint         = 0.32", ""), false},
      {"number as text", edited("scrim_alpha  = 0.68", "scrim_alpha = \"0.68\""), false},
      {"text as number", edited("name         = \"Console\"", "name = 3"), false},
      {"boolean as text", edited("follow_system = false", "follow_system = \"no\""), false},
      {"unknown top-level key", "motto = \"loud\"\r\n" + std::string(theme::builtin_themes_text()), true},
      {"a seventh theme", std::string(theme::builtin_themes_text()) + seventh, true},
      {"not TOML", "default = \r\n[[", false},
      {"a default that names no theme", edited("default       = \"tape-room\"", "default = \"nowhere\""),
       true},
      {"only a theme of its own, named by default", only_mine, true},
      {"no theme it can use", replaced(only_mine, "default = \"my-room\"", "default = \"elsewhere\""), false},
      {"empty themes table",
       "default = \"x\"\r\nsystem_light = \"x\"\r\nsystem_dark = \"x\"\r\n[alpha]\r\ndivider = 0.2\r\n"
       "hairline = 0.1\r\nrow_hover = 0.1\r\nbtn_hover = 0.1\r\nbtn_active = 0.1\r\ntext_2 = 0.1\r\n"
       "text_3 = 0.1\r\nlabel = 0.1\r\nfaint = 0.1\r\ndivider_light = 0.1\r\n[themes]\r\n",
       false},
  };
  for (const auto& c : cases) {
    auto r = theme::parse_themes(c.text);
    EXPECT_EQ(r.ok(), c.reads) << c.name << (r.ok() ? "" : ": " + r.error().chain());
  }
  auto seven = theme::parse_themes(std::string(theme::builtin_themes_text()) + seventh);
  ASSERT_TRUE(seven.ok());
  // Themes iterate sorted by id, not in file order: my-room is appended last but comes between
  // midnight and patch-bay.
  std::string order;
  for (const auto& [id, def] : seven->themes) order += id + " ";
  EXPECT_EQ(order, "acetate console midnight my-room patch-bay studio-white tape-room ");
  EXPECT_EQ(seven->themes.at("my-room").scrim_alpha, 1.0);
  EXPECT_FALSE(theme::resolve_palette(*seven, "my-room").is_light) << "\"Light\" is not \"light\"";
}

TEST(ThemeFile, AFreshFolderGetsTheBuiltInTextAndABrokenFileIsLeftAlone) {
  TempDir dir;
  // Neither `cfg` nor `tamsel-gui` exists yet, so loading has to create both levels before it can
  // write the file.
  const fs::path folder = dir.path() / "cfg" / "tamsel-gui";
  auto fresh = theme::load_themes(folder);
  EXPECT_TRUE(fresh.from_file);
  EXPECT_EQ(read_file(folder / "themes.toml"), std::string(theme::builtin_themes_text()));

  // The table header is never closed, so this is a syntax error and not just a missing key.
  const std::string broken = "default = \"tape-room\"\r\n[alpha\r\n";
  write_file(folder / "themes.toml", broken);
  auto fallback = theme::load_themes(folder);
  EXPECT_FALSE(fallback.from_file);
  EXPECT_EQ(fallback.themes, theme::builtin_themes());
  // Falling back must not write the built-in text over the file, or a typo would cost users their
  // edits.
  EXPECT_EQ(read_file(folder / "themes.toml"), broken);

  EXPECT_EQ(theme::load_themes(std::nullopt).themes, theme::builtin_themes());
}

TEST(Palette, ResolvesTheBuiltInThemesAndFallsBackInOrder) {
  const ThemesFile& t = theme::builtin_themes();
  const Palette tape = theme::resolve_palette(t, "tape-room");
  EXPECT_EQ(tape.ground, (Color{0x15, 0x13, 0x12, 255}));
  EXPECT_EQ(tape.ink, (Color{0xf3, 0xf2, 0xf2, 255}));
  EXPECT_FLOAT_EQ(tape.divider, 0.22f);
  EXPECT_FALSE(tape.is_light);
  EXPECT_EQ(tape.success, (Color{0x5c, 0xc9, 0x6b, 255}));
  const Palette white = theme::resolve_palette(t, "studio-white");
  // A light theme takes its divider from divider_light (0.28), where the dark one above uses
  // divider (0.22).
  EXPECT_FLOAT_EQ(white.divider, 0.28f);
  EXPECT_TRUE(white.is_light);
  EXPECT_EQ(theme::resolve_palette(t, "no-such-theme"), tape);

  // An unknown id first falls back to the file's default, as above. With that default naming
  // nothing and tape-room gone as well, studio-white is next.
  ThemesFile without = t;
  without.default_id = "nowhere";
  without.themes.erase("tape-room");
  EXPECT_EQ(theme::resolve_palette(without, "no-such-theme"), white);

  // A toolkit widget under the pointer in tape-room: ink at btn_hover.
  EXPECT_EQ(fade(tape.ink, tape.btn_hover), (Color{19, 19, 19, 20}));
}

TEST(Palette, ColourTexts) {
  const Color red{0xec, 0x30, 0x13, 255};
  const Color black{0, 0, 0, 255};
  // Leading '#' signs and one '+' are skipped, then the rest is read as one hexadecimal number
  // whose low 24 bits are the colour. So "#ec301" is 0x0ec301, "#ec3013ff" loses its first byte,
  // and "#abc" is 0x000abc, not the CSS short form. A minus sign, a trailing space, no digits, or
  // nine digits that overflow 32 bits give black.
  const std::pair<const char*, Color> cases[] = {
      {"#ec3013", red},
      {"#EC3013", red},
      {"ec3013", red},
      {"##ec3013", red},
      {"+ec3013", red},
      {"#ec301", Color{0x0e, 0xc3, 0x01, 255}},
      {"#ec3013ff", Color{0x30, 0x13, 0xff, 255}},
      {"#abc", Color{0x00, 0x0a, 0xbc, 255}},
      {"red", black},
      {"", black},
      {"#", black},
      {"#-ec3013", black},
      {"#ec3013 ", black},
      {"+", black},
      {"#1ec3013ff", black},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(theme::parse_hex_color(text), want) << text;
}

TEST(Palette, ScrimAndKeys) {
  Palette p;
  p.scrim = {6, 6, 6, 255};
  // The scrim comes out premultiplied: 6 * 0.68 is 4.08, giving 4, and 255 * 0.68 is 173.4, giving
  // 173.
  p.scrim_alpha = 0.68f;
  EXPECT_EQ(theme::scrim_color(p), (Color{4, 4, 4, 173}));
  p.scrim_alpha = 0.001f;
  EXPECT_EQ(theme::scrim_color(p), (Color{0, 0, 0, 0}));
  // An alpha above 1 counts as 1; without the clamp each 6 would become 7.
  p.scrim_alpha = 1.2f;
  EXPECT_EQ(theme::scrim_color(p), p.scrim);

  EXPECT_EQ(theme::palette_key("Tape Room"), theme::palette_key("Tape Room"));
  EXPECT_NE(theme::palette_key("Tape Room"), theme::palette_key("Tape room"));
  ThemesFile twice = theme::builtin_themes();
  // The same definition under a second id must give the same key, so the key cannot depend on the
  // id.
  twice.themes["tape-room-copy"] = twice.themes.at("tape-room");
  EXPECT_EQ(theme::resolve_palette(twice, "tape-room-copy").key,
            theme::resolve_palette(twice, "tape-room").key);

  // Fading: each channel times a, plus a half, truncated and clamped.
  EXPECT_EQ(fade(Color{200, 100, 50, 255}, 2.0), (Color{255, 200, 100, 255}));
  // Red would be 200 * -0.5 + 0.5 = -99.5; the clamp to 0 keeps it from wrapping when stored in a
  // byte.
  EXPECT_EQ(fade(Color{200, 100, 50, 255}, -0.5), (Color{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tamsel::gui
