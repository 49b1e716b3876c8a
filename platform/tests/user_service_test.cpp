/*
 * Checks the text that registers a background program for one user, as a systemd unit and as a
 * desktop autostart entry, and how that registration is read back. The quoting tests compare exact
 * strings, while others hand the generated text to an independent reader: systemd-analyze for
 * units, GLib for desktop entries. The tests that need the registration's own file locations point
 * XDG_CONFIG_HOME at a temporary folder first, so unit_path and autostart_path resolve inside it
 * and registration_starts sees just what the test wrote.
 */
#include "tamsel/platform/user_service.hpp"

#include <gtest/gtest.h>

#include "tamsel/testing/desktop_entry.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::platform::user_service {
namespace {

using tamsel::testing::desktop_exec_argv;
using tamsel::testing::desktop_key;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;

// The result is quoted even when nothing in the word needs it, as the first row shows. The two
// kinds of word part at the dollar sign: `/a/$HOME/b` keeps a single one as an Assignment but gets
// `$$` as an Argument, because systemd expands variables in command arguments and not in
// Environment= values.
TEST(UserService, QuoteUnitWord) {
  struct Case {
    std::string in;
    UnitWord where;
    std::string out;
  };
  const Case cases[] = {
      {"/opt/Quaverlyn/tamsel-daemon", UnitWord::Assignment, "\"/opt/Quaverlyn/tamsel-daemon\""},
      {"/home/ana/My Apps/tamsel-daemon", UnitWord::Assignment, "\"/home/ana/My Apps/tamsel-daemon\""},
      {"/a/100%/b", UnitWord::Assignment, "\"/a/100%%/b\""},
      {"/a/$HOME/b", UnitWord::Assignment, "\"/a/$HOME/b\""},
      {"/a/$HOME/b", UnitWord::Argument, "\"/a/$$HOME/b\""},
      {"/a/\"q\"/b\\c", UnitWord::Argument, "\"/a/\\\"q\\\"/b\\\\c\""},
      {"it's", UnitWord::Argument, "\"it's\""},
      {"a\nb\x01", UnitWord::Assignment, "\"a\\nb\\x01\""},
      {"a\tb\rc\x7F", UnitWord::Argument, "\"a\\tb\\rc\\x7f\""},
      {"caf\xC3\xA9", UnitWord::Assignment, "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    auto q = quote_unit_word(c.in, c.where);
    ASSERT_TRUE(q.ok()) << c.in;
    EXPECT_EQ(*q, c.out) << c.in;
  }
  // Bytes that are not valid UTF-8 give an error, unlike the control character \x01 above, which
  // is escaped.
  EXPECT_FALSE(quote_unit_word("bad\xFF", UnitWord::Assignment).ok());
  // The explicit length keeps the null byte in the string; built from the bare literal it would
  // end after "a" and the case would test nothing.
  EXPECT_FALSE(quote_unit_word(std::string("a\0b", 3), UnitWord::Assignment).ok());
}

TEST(UserService, UnitTextForAPathWithABlank) {
  auto text = unit_text({"/home/ana/My Apps/tamsel-daemon", {}}, "Quaverlyn background watcher");
  ASSERT_TRUE(text.ok()) << text.error().chain();
  // One path appears under two rules: the condition takes the rest of its line as the path, blank
  // included, while ExecStart splits at blanks and so needs the quotes. With no variables in the
  // spec there is no Environment line.
  EXPECT_EQ(*text,
            "[Unit]\n"
            "Description=Quaverlyn background watcher\n"
            "ConditionFileIsExecutable=/home/ana/My Apps/tamsel-daemon\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/home/ana/My Apps/tamsel-daemon\"\n"
            "Restart=on-failure\n"
            "RestartSec=5\n"
            "RestartPreventExitStatus=1\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(UserService, ExecStartForAwkwardPaths) {
  // As the program itself the path gets its percent sign doubled but keeps a single dollar. In the
  // next case env is the program and the path is its argument, so the same `$y` becomes `$$y`.
  EXPECT_EQ(*unit_exec_start("/a b/%x/$y/t"), "\"/a b/%%x/$y/t\"");
  // systemd names no program whose path holds quotes or backslashes: env runs it instead.
  EXPECT_EQ(*unit_exec_start("/a'b/\"c\\/$y/t"), "/usr/bin/env \"/a'b/\\\"c\\\\/$$y/t\"");
  // The quote forces the detour through env, and env would take a word containing `=` for a
  // variable assignment, so such a path has no working form and must be refused.
  EXPECT_FALSE(unit_exec_start("/a'b=c/t").ok());
  EXPECT_FALSE(unit_exec_start("relative/t").ok());
}

// Asks systemd itself to read a unit that runs a real program from an awkward folder.
TEST(UserService, SystemdReadsTheUnitBack) {
  auto analyze = process::find_program("systemd-analyze");
  if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed";
  // The first folder can stand in ExecStart directly; the second holds quotes and a backslash and
  // so exercises the start through env.
  for (const char* folder : {"My Apps 100% $HOME", "it's \"here\" \\ too"}) {
    TempDir dir;
    auto exe = dir.path() / folder / "tamsel-daemon";
    tamsel::testing::copy_program("/bin/true", exe);
    // The variable's value carries a blank, a percent sign, a quote and a backslash, so the
    // assignment quoting is read by systemd as well.
    LaunchSpec spec{exe, {{"TAMSEL_HOME", dir.path().string() + "/store 50%\"\\x"}}};
    auto text = unit_text(spec, "Quaverlyn background watcher");
    ASSERT_TRUE(text.ok()) << text.error().chain();
    auto unit = dir / "tamsel-test.service";
    tamsel::testing::write_file(unit, *text);
    auto out = process::run(*analyze, {"verify", unit.string()});
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->succeeded()) << *text << out->err;
    // A unit can pass and still draw warnings, so the error output has to be empty too.
    EXPECT_EQ(out->err, "") << *text;
    // The unit runs only while its program is there: removed, it is skipped, not restarted.
    const auto at = text->find("ConditionFileIsExecutable=");
    ASSERT_NE(at, std::string::npos) << *text;
    // Cuts out the whole condition line without its line break, so systemd evaluates exactly what
    // the unit holds. The check before it matters because substr throws when the start is npos.
    const auto condition = text->substr(at, text->find('\n', at) - at);
    auto met = process::run(*analyze, {"condition", condition});
    ASSERT_TRUE(met.ok());
    EXPECT_TRUE(met->succeeded()) << condition << met->out << met->err;
    std::filesystem::remove(exe);
    auto unmet = process::run(*analyze, {"condition", condition});
    ASSERT_TRUE(unmet.ok());
    EXPECT_FALSE(unmet->succeeded()) << condition << unmet->out << unmet->err;
  }
  // And a missing program is named exactly, which shows how systemd unquoted the path.
  TempDir dir;
  // This program is never created, so verify has to complain about it. The message must hold the
  // path with a single percent sign and a literal `$HOME`, which proves that the doubling was
  // undone and no variable was expanded.
  auto exe = dir.path() / "My Apps 100% $HOME" / "tamsel-daemon";
  auto text = unit_text({exe, {}}, "x");
  ASSERT_TRUE(text.ok());
  tamsel::testing::write_file(dir / "tamsel-test.service", *text);
  auto out = process::run(*analyze, {"verify", (dir / "tamsel-test.service").string()});
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->err.find("Command " + exe.string() + " is not executable"), std::string::npos) << out->err;
}

// Two layers of escaping are at work: the Exec key's own quoting, then the key file's string
// rules. A quote becomes `\"` in the first and `\\"` in the second; a backslash becomes two, then
// four. A line break needs the second layer alone and ends up as `\n` with one backslash. Percent
// signs are doubled because a single one starts a field code.
TEST(UserService, QuoteExecArgument) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/q/tamsel-daemon", "\"/opt/q/tamsel-daemon\""},
      {"/home/ana/My Apps/tamsel-daemon", "\"/home/ana/My Apps/tamsel-daemon\""},
      {"/a/100%", "\"/a/100%%\""},
      {"/a/\"b\"", "\"/a/\\\\\"b\\\\\"\""},
      {"/a/`b`$c", "\"/a/\\\\`b\\\\`\\\\$c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},  // one backslash becomes four
      {"/a'b;c|d", "\"/a'b;c|d\""},
      {"/a\nb", "\"/a\\nb\""},
      {"/a\tb\rc", "\"/a\\tb\\rc\""},
  };
  for (const auto& [in, expected] : cases) {
    auto q = quote_exec_argument(in);
    ASSERT_TRUE(q.ok()) << in;
    EXPECT_EQ(*q, expected) << in;
  }
  // Key file strings have no escape for this control character, so it is an error here although a
  // unit word can carry it.
  EXPECT_FALSE(quote_exec_argument("a\x01").ok());
  EXPECT_FALSE(quote_exec_argument("bad\xFF").ok());
}

TEST(UserService, AutostartEntryReadsBack) {
  TempDir dir;
  for (const std::string& exe : {std::string("/home/ana/My Apps/tamsel-daemon"),
                                 std::string("/x/it's \"100%\" `a` $b \\c/tamsel-daemon")}) {
    LaunchSpec spec{exe, {{"TAMSEL_HOME", "/data/my store $x"}}};
    auto text = autostart_text(spec, "Quaverlyn watcher", "Background watcher");
    ASSERT_TRUE(text.ok()) << text.error().chain();
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(text->rfind("[Desktop Entry]\nType=Application\nName=Quaverlyn watcher\n", 0), 0u);
    auto file = dir / "tamsel-daemon.desktop";
    tamsel::testing::write_file(file, *text);
    auto argv = desktop_exec_argv(file);
    // The variables travel as arguments of a leading `env`, ahead of the program. The dollar signs
    // must come back single and unexpanded after both layers are undone.
    EXPECT_EQ(argv, (std::vector<std::string>{"env", "TAMSEL_HOME=/data/my store $x", exe})) << *text;
    // The desktop skips the entry once this program is gone.
    EXPECT_EQ(desktop_key(file, "TryExec"), exe) << *text;
  }
  // A line break in the path stays inside the one value.
  const std::string broken = "/x/a\nb\tc/tamsel-daemon";
  auto escaped = autostart_text({broken, {}}, "n", "c");
  ASSERT_TRUE(escaped.ok());
  tamsel::testing::write_file(dir / "broken.desktop", *escaped);
  EXPECT_EQ(desktop_key(dir / "broken.desktop", "TryExec"), broken) << *escaped;
  auto plain = autostart_text({"/opt/q/tamsel-daemon", {}}, "n", "c");
  ASSERT_TRUE(plain.ok());
  // The leading line break keeps the TryExec line from matching. Without variables the program is
  // the first word, with no `env` before it.
  EXPECT_NE(plain->find("\nExec=\"/opt/q/tamsel-daemon\"\n"), std::string::npos);
}

TEST(UserService, FilesUnderTheConfigHome) {
  TempDir dir;
  {
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    EXPECT_EQ(*unit_path(), dir.path() / "systemd/user/tamsel-daemon.service");
    EXPECT_EQ(*autostart_path(), dir.path() / "autostart/tamsel-daemon.desktop");
    // A relative value is not a valid setting: the default under the home folder applies.
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    // Both guards hold the same variable; they are destroyed in reverse order, so the temporary
    // folder's value comes back first and the outer value last.
    EXPECT_EQ(config_home()->filename(), ".config");
  }

  auto target = dir / "deep/er/file.txt";
  // The folders do not exist yet, so the first write has to create them; the second has to replace
  // the content.
  ASSERT_TRUE(write_file_atomically(target, "one").ok());
  ASSERT_TRUE(write_file_atomically(target, "two").ok());
  EXPECT_EQ(tamsel::testing::read_file(target), "two");
  // Nothing but the file itself is left in the folder.
  int count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path())) ++count;
  EXPECT_EQ(count, 1);
}

// Which program the watcher's registration starts, read from the files unit_text and
// autostart_text write.
TEST(UserService, RegistrationStarts) {
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  const std::filesystem::path installed = "/home/ana/.local/lib/quaverlyn/tamsel-daemon";
  const std::filesystem::path build = "/home/ana/src/quaverlyn/build/release/bin/tamsel-daemon";
  // Paths that need quoting, and one that the unit starts through /usr/bin/env.
  const std::filesystem::path spaced = "/opt/My Apps 100% $x/tamsel-daemon";
  const std::filesystem::path quoted = "/opt/it's \"q\"/tamsel-daemon";
  const std::vector<std::pair<std::string, std::string>> env = {{"TAMSEL_HOME", "/data/store"}};

  // A failed ASSERT leaves only this lambda, not the test, and it compiles only because the lambda
  // returns nothing.
  auto unit = [&](const std::filesystem::path& exe) {
    auto text = unit_text({exe, env}, "Quaverlyn background watcher (tamsel-daemon)");
    ASSERT_TRUE(text.ok()) << text.error().chain();
    ASSERT_TRUE(write_file_atomically(*unit_path(), *text).ok());
  };
  // With variables the program sits behind `env` in the Exec line, without them it comes first;
  // registration_starts has to find it in both forms.
  auto entry = [&](const std::filesystem::path& exe, bool with_env) {
    auto text = autostart_text({exe, with_env ? env : decltype(env){}}, "Quaverlyn watcher", "c");
    ASSERT_TRUE(text.ok()) << text.error().chain();
    ASSERT_TRUE(write_file_atomically(*autostart_path(), *text).ok());
  };
  auto clear = [&] {
    std::filesystem::remove(*unit_path());
    std::filesystem::remove(*autostart_path());
  };

  // The answer has three states: empty when neither file exists, otherwise true or false.
  EXPECT_EQ(registration_starts(installed), std::nullopt) << "nothing registered";
  for (const auto& exe : {installed, spaced, quoted}) {
    clear();
    unit(exe);
    EXPECT_EQ(registration_starts(exe), true) << exe;
    EXPECT_EQ(registration_starts(build), false) << exe;
    clear();
    entry(exe, true);
    EXPECT_EQ(registration_starts(exe), true) << exe;
    EXPECT_EQ(registration_starts(build), false) << exe;
    entry(exe, false);
    EXPECT_EQ(registration_starts(exe), true) << exe;
    EXPECT_EQ(registration_starts(build), false) << exe;
  }
  // A path that ends like another one is not that one.
  clear();
  entry("/x/my tamsel-daemon", false);
  EXPECT_EQ(registration_starts("/x/my tamsel-daemon"), true);
  // The entry for the other path is still there, so the two files now disagree.
  unit(installed);
  // Both files: each must start the program.
  EXPECT_EQ(registration_starts(installed), false);
  entry(installed, true);
  EXPECT_EQ(registration_starts(installed), true);
  // An unreadable registration does not start it.
  clear();
  // A folder in the unit's place exists but cannot be read as a file, which must give false and
  // not the empty answer for "nothing registered".
  std::filesystem::create_directories(*unit_path());
  EXPECT_EQ(registration_starts(installed), false);
}

}  // namespace
}  // namespace tamsel::platform::user_service
