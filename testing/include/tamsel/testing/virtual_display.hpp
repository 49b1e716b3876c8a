// Test helper: a virtual X display of the caller's own: Xvfb on a free display number (it picks
// one itself and says which), ended with the object. Header-only, so that benchmarks can use it too.
// A test that needs it starts with TAMSEL_REQUIRE_DISPLAY.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tamsel::testing {

class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last client leaves, and a program that
    // connects during that reset is refused ("Failed to open display"); tests start and end
    // programs one after the other on the same display.
    std::vector<std::string> args{"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                  "1280x900x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const bool started = ::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (!started) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", or empty when Xvfb could not be started.
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Whether a test must fail, rather than be skipped, when its virtual display does not start: in
// continuous integration (CI=true in the environment), where a broken display must not pass as a
// run of skipped window tests.
inline bool display_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tamsel::testing

// At the start of a test (or its SetUp) that needs the VirtualDisplay `display`: when Xvfb did not
// start, skips the test, or fails it under CI=true.
#define TAMSEL_REQUIRE_DISPLAY(display)                                                           \
  do {                                                                                            \
    if ((display).name().empty()) {                                                               \
      if (::tamsel::testing::display_required()) {                                                \
        FAIL() << "Xvfb could not be started (CI=true: a window test fails instead of skipping)"; \
      }                                                                                           \
      GTEST_SKIP() << "Xvfb could not be started";                                                \
    }                                                                                             \
  } while (0)
