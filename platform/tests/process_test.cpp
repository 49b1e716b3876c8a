/*
 * Runs real programs, mostly small shell commands, to check how they are started, watched and
 * ended. `run` waits for the program and hands back its output and how it ended, while
 * `start_detached` returns only a pid, which the tests then pass to `terminate` or
 * `running_program`. A detached program is not a child of the test, so it must be ended by pid and
 * cannot be waited for. PATH and the current folder belong to the whole process, so tests change
 * them only through scoped objects that put them back.
 */
#include "tamsel/platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::platform::process {
namespace {

using tamsel::testing::ScopedCwd;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;
using tamsel::testing::write_script;

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
  auto out = run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  // A non-zero exit is not an error of `run`: the result is ok and the status is read from it. An
  // error means that the program could not be run.
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->signal.has_value());
  EXPECT_FALSE(out->succeeded());
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  // `printf` repeats its format until the arguments run out, so "%s|" ends each of the seven
  // others with a bar. The last one is empty, which gives the double bar at the end. A shell in
  // between would have expanded or split several of them.
  const std::vector<std::string> args = {"%s|", "a b", "; rm -rf x", "$(id)", "`id`", "*", "'\"", ""};
  auto out = run("printf", args);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(out->out, "a b|; rm -rf x|$(id)|`id`|*|'\"||");
  EXPECT_TRUE(out->succeeded());
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  // Both amounts are far beyond what a pipe holds (64 KiB by default on Linux). Waiting for the
  // exit before reading, or reading one stream to its end before the other, would block both sides
  // for good.
  auto out = run("/bin/sh", {"-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->out.size(), 3000000u);
  EXPECT_EQ(out->err.size(), 2000000u);
}

TEST(Process, SignalEndIsReported) {
  // `$$` is the shell's own pid, so the program ends by a signal and has no exit code.
  auto out = run("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->exit_code.has_value());
  EXPECT_EQ(out->signal, SIGTERM);
}

TEST(Process, MissingAndUnusablePrograms) {
  auto missing = run("tamsel-no-such-program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "program not found");
  // A name with a slash is used as a path without a search, yet gives the same message as a failed
  // search.
  auto missing_path = run("/nonexistent/tamsel-program", {});
  ASSERT_FALSE(missing_path.ok());
  EXPECT_EQ(missing_path.error().message, "program not found");

  TempDir dir;
  write_file(dir / "plain", "not a program");
  ::chmod((dir / "plain").c_str(), 0644);
  // The file exists but has no execute bit, which stops even root from running it.
  auto not_executable = run(dir / "plain", {});
  ASSERT_FALSE(not_executable.ok());
  EXPECT_EQ(not_executable.error().message, "Permission denied");
}

TEST(Process, SearchNeverLooksInTheCurrentFolder) {
  TempDir dir;
  write_script(dir / "tamsel-probe", "echo probe\n");
  // Declared after `dir`, so the old folder is restored before the temporary one is deleted.
  ScopedCwd cwd(dir.path());
  {
    // Both "." and the empty entry between the two colons mean the current folder in an ordinary
    // PATH search, which would find the script.
    ScopedEnv path("PATH", ".::tamsel-relative:/usr/bin:/bin");
    EXPECT_FALSE(find_program("tamsel-probe").has_value());
    EXPECT_FALSE(run("tamsel-probe", {}).ok());
  }
  {
    // The same folder is accepted once PATH names it by an absolute path.
    ScopedEnv path("PATH", "/nonexistent:" + dir.path().string() + ":/usr/bin");
    auto found = find_program("tamsel-probe");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, dir / "tamsel-probe");
    auto out = run("tamsel-probe", {});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->out, "probe\n");
  }
}

bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only checks that the process exists and may be signalled.
  return ::kill(pid, 0) == 0;
}

TEST(Process, DetachedStartOutlivesAndIsNotAChild) {
  TempDir dir;
  auto log = dir / "out.log";
  // `exec` turns the shell into `sleep` under the same pid, so killing that pid leaves no process
  // behind.
  auto pid = start_detached("/bin/sh", {"-c", "echo started; exec sleep 30"}, {DetachedOutput::LogFile, log});
  ASSERT_TRUE(pid.ok()) << pid.error().chain();
  ASSERT_GT(*pid, 0);
  EXPECT_TRUE(alive(*pid));
  // Not our child: nothing to reap, and it runs in a session of its own.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  std::string text;
  // The shell may not have written yet when the start returns, so the log is polled for up to 100
  // times 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = tamsel::testing::read_file(log);
  }
  EXPECT_EQ(text, "started\n");
  ::kill(*pid, SIGKILL);
}

TEST(Process, DetachedStartReportsExecFailure) {
  TempDir dir;
  write_file(dir / "plain", "not a program");
  ::chmod((dir / "plain").c_str(), 0644);
  auto missing = start_detached("tamsel-no-such-program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "program not found");
  // The caller must learn of the failure here, and not be given the pid of a process that ended at
  // once.
  auto bad = start_detached(dir / "plain", {}, {DetachedOutput::Discard, {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Permission denied");
}

TEST(Process, TerminateEndsADetachedProgram) {
  auto pid = start_detached("sleep", {"30"}, {DetachedOutput::Discard, {}});
  ASSERT_TRUE(pid.ok());
  auto ended = terminate(*pid, std::chrono::seconds(10));
  ASSERT_TRUE(ended.ok()) << ended.error().chain();
  EXPECT_TRUE(*ended);
  // A program that ignores the request is reported as still running.
  auto stubborn = start_detached("/bin/sh", {"-c", "trap '' TERM; sleep 30"}, {DetachedOutput::Discard, {}});
  ASSERT_TRUE(stubborn.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the trap be set
  // Running out of time is not an error: the result is ok and holds false.
  auto result = terminate(*stubborn, std::chrono::milliseconds(300));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
  ::kill(*stubborn, SIGKILL);
}

TEST(Process, OpenInDefaultAppWaitsForTheHandOffOnly) {
  // A stand-in opener on PATH: it records its argument, then acts as each case says.
  TempDir bin;
  const auto opener = bin / "xdg-open";
  struct Case {
    std::string body;
    bool ok;
    std::string error;
  };
  // When the opener fails, its trimmed error output becomes the message; if it printed nothing,
  // the exit code is named instead.
  const std::vector<Case> cases{
      {"exit 0", true, ""},
      {"echo '  no application for PDF files ' >&2; exit 4", false, "no application for PDF files"},
      {"exit 3", false, "xdg-open failed (exit code 3)"},
      // An opener that keeps the viewer in its foreground, holding its output open.
      {"echo viewer running; sleep 30", true, ""},
  };
  TempDir docs;
  write_file(docs / "a b.pdf", "%PDF");
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The argument is written without a newline so that it can be compared exactly, which shows
    // that a path with a space arrives as one argument.
    write_script(opener, "printf '%s' \"$1\" > '" + (bin / "arg").string() + "'\n" + c.body + "\n");
    const auto start = std::chrono::steady_clock::now();
    // An opener still running after 500 ms counts as a successful hand-off. The last case would
    // take 30 seconds if the call waited for its exit or for its output to close, and the
    // 10-second bound below would catch that.
    auto r = open_in_default_app(docs / "a b.pdf", std::chrono::milliseconds(500));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error().chain(), c.error);
    }
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(tamsel::testing::read_file(bin / "arg"), (docs / "a b.pdf").string());
  }
}

TEST(Process, TrimmedText) {
  // Only the ends are trimmed, so the line break and space inside "a\n b" stay. EF BF BD is the
  // replacement character; each byte of the cut-off E2 82 gets its own, hence two.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  \r\n", ""},
      {" 0\r\n", "0"},
      {"\tFailed to enable unit: Unit file x does not exist.\n",
       "Failed to enable unit: Unit file x does not exist."},
      {"a\n b\n", "a\n b"},
      {"\xC2\xA0x\xE2\x80\x83", "x"},              // no-break space and em space
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // invalid UTF-8 replaced
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // a cut-off sequence
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(trimmed_text(in), expected) << in;
}

TEST(Process, CurrentExecutable) {
  auto exe = current_executable();
  ASSERT_TRUE(exe.ok());
  // The name of this test program, so renaming the build target breaks the test.
  EXPECT_EQ(exe->filename(), "platform_tests");
  EXPECT_TRUE(exe->is_absolute());
}

// A program installed again while it runs: the running process still runs the file it was started
// from, which is no longer the one at its path.
TEST(Process, RunningProgramTellsAReplacedFile) {
  TempDir dir;
  // The space in the folder name checks that the reported path is not cut short.
  const auto sleeper = dir / "My Apps" / "sleeper";
  std::filesystem::create_directories(sleeper.parent_path());
  std::filesystem::copy_file("/bin/sleep", sleeper);
  auto pid = start_detached(sleeper, {"30"}, {DetachedOutput::Discard, {}});
  ASSERT_TRUE(pid.ok()) << pid.error().chain();
  auto running = running_program(*pid);
  ASSERT_TRUE(running.ok()) << running.error().chain();
  EXPECT_EQ(running->path, sleeper);
  EXPECT_FALSE(running->replaced);

  // Replaced the way installers do it: a new file renamed over the old one.
  std::filesystem::copy_file("/bin/sleep", dir / "new");
  // A rename gives the path a new file while the process keeps the old one. Writing into the
  // running file instead would be refused by the system as busy.
  std::filesystem::rename(dir / "new", sleeper);
  running = running_program(*pid);
  ASSERT_TRUE(running.ok()) << running.error().chain();
  EXPECT_EQ(running->path, sleeper);
  EXPECT_TRUE(running->replaced);

  // Removed with its folder, as when a build folder is deleted.
  std::filesystem::remove_all(sleeper.parent_path());
  running = running_program(*pid);
  ASSERT_TRUE(running.ok()) << running.error().chain();
  // The original path is still reported although neither the file nor its folder exists any more.
  EXPECT_EQ(running->path, sleeper);
  EXPECT_TRUE(running->replaced);
  ASSERT_TRUE(terminate(*pid, std::chrono::seconds(10)).ok());

  // A process that is gone.
  EXPECT_FALSE(running_program(*pid).ok());
}

}  // namespace
}  // namespace tamsel::platform::process
