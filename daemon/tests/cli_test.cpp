/*
 * Checks the text and exit codes of the command line in two ways. The error and status formatters
 * are called directly with made-up values, while argument handling and the missing-watcher case
 * run the built program as a child process under a temporary home. Expected texts are mostly
 * compared whole, so a change in spacing or wording shows up here.
 */
#include "tamsel/daemon/cli.hpp"

#include <gtest/gtest.h>

#include "tamsel/platform/process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon {
namespace {

namespace process = platform::process;

const std::filesystem::path kDaemon = std::filesystem::path(TAMSEL_BIN_DIR) / "tamsel-daemon";

TEST(DaemonCli, FinalErrorForm) {
  struct Case {
    Error error;
    std::string text;
  };
  // One cause is printed without a number, two or more are numbered from 0. Further lines of a
  // cause line up under its first: four spaces for a lone cause, seven for a numbered one, which
  // is the five-character field plus ": ".
  const Case cases[] = {
      {Error("failed to run schtasks"), "Error: failed to run schtasks\n"},
      {Error("no daemon appears to be running (couldn't connect to /s/run/daemon.sock)",
             {"Connection refused"}),
       "Error: no daemon appears to be running (couldn't connect to /s/run/daemon.sock)\n\nCaused by:\n"
       "    Connection refused\n"},
      {Error("outer", {"middle", "inner"}), "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {Error("outer", {"two\nlines"}), "Error: outer\n\nCaused by:\n    two\n    lines\n"},
      {Error("outer", {"a\nb", "c"}), "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error(c.error), c.text);
  // Numbers keep a five-character field even past ten causes.
  Error many("m");
  // Eleven causes are numbered 0 to 10, and "10" takes three spaces of padding where a single
  // digit takes four. The newlines around the expected text pin the whole line.
  for (int i = 0; i < 11; ++i) many.causes.push_back("c");
  EXPECT_NE(format_error(many).find("\n   10: c\n"), std::string::npos);
}

TEST(DaemonCli, StatusReport) {
  EXPECT_EQ(status_report({}), "No projects currently being watched.\n");
  ops::ProjectStatus titled{"w1",
                            "/music/Song A",
                            std::string("Song A"),
                            "2024-03-01T10:00:00+01:00",
                            12,
                            std::string("2024-03-02T09:30:00.250+01:00")};
  // The missing title and missing last checkpoint exercise both fallback texts, and the fraction
  // in the time must come through unchanged.
  ops::ProjectStatus bare{"w2", "/music/x", std::nullopt, "2024-03-01T10:00:00.500+01:00", 0, std::nullopt};
  EXPECT_EQ(status_report({titled, bare}),
            "Song A\n"
            "  path:            /music/Song A\n"
            "  watching since:  2024-03-01T10:00:00+01:00\n"
            "  checkpoints:     12\n"
            "  last checkpoint: 2024-03-02T09:30:00.250+01:00\n"
            "(untitled)\n"
            "  path:            /music/x\n"
            "  watching since:  2024-03-01T10:00:00.500+01:00\n"
            "  checkpoints:     0\n"
            "  last checkpoint: none yet\n");
}

TEST(DaemonCli, CommandLineOfTheProgram) {
  tamsel::testing::ScopedTamselHome home;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string in_stdout;
    std::string in_stderr;
  };
  // Help in any form exits with 0 and writes to stdout; a usage error exits with 2 and names the
  // offending argument on stderr. An empty expected string is found in any output, so it checks
  // nothing.
  const Case cases[] = {
      {{"--help"}, 0, "Background watcher: checkpoints every registered project whose policy enables it", ""},
      {{"-h"}, 0, "Ask a running daemon what it's currently watching", ""},
      {{"help"}, 0, "Print this message or the help of the given subcommand(s)", ""},
      {{"help", "install"}, 0, "Register this as a service so it starts automatically", ""},
      {{"uninstall", "--help"}, 0, "Stop and remove the service registered by `install`", ""},
      {{"frobnicate"}, 2, "", "tamsel-daemon"},
      {{"status", "extra"}, 2, "", "extra"},
      {{"--version"}, 2, "", "--version"},
      {{"-V"}, 2, "", "-V"},
      {{"help", "frobnicate"}, 2, "", "frobnicate"},
      {{"status", "install"}, 2, "", "install"},
  };
  for (const auto& c : cases) {
    auto out = process::run(kDaemon, c.args);
    // Must be fatal, since the lines below read the result.
    ASSERT_TRUE(out.ok()) << out.error().chain();
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(out->exit_code, c.status) << joined << out->err;
    EXPECT_NE(out->out.find(c.in_stdout), std::string::npos) << joined << out->out;
    EXPECT_NE(out->err.find(c.in_stderr), std::string::npos) << joined << out->err;
    // Usage errors leave stdout empty, so a script reading it never takes the usage text for a
    // result.
    if (c.status == 2) {
      EXPECT_EQ(out->out, "") << joined;
      EXPECT_NE(out->err.find("Usage: tamsel-daemon"), std::string::npos) << joined << out->err;
    }
  }
}

TEST(DaemonCli, StatusWithoutAWatcher) {
  tamsel::testing::ScopedTamselHome home;
  auto out = process::run(kDaemon, {"status"});
  ASSERT_TRUE(out.ok());
  // A failed request exits with 1, apart from the 2 used for wrong arguments.
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_EQ(out->out, "");
  EXPECT_EQ(out->err, "Error: no daemon appears to be running (couldn't connect to " +
                          (home.path() / "run" / "daemon.sock").string() +
                          ")\n\nCaused by:\n    No such file or directory\n");
  // The run folder is made on the way; the socket path itself never becomes a file.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "run"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "run" / "daemon.sock"));
}

}  // namespace
}  // namespace tamsel::daemon
