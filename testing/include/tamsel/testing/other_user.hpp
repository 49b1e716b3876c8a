// Test helper: a second local user, made for the test (useradd) and removed again (userdel), and a
// way to run a program as that user (runuser). Only root can do this; where it cannot be done,
// `why_not` says why and the caller skips.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tamsel/platform/process.hpp"

namespace tamsel::testing {

class OtherUser {
 public:
  OtherUser() {
    if (::geteuid() != 0) {
      why_not_ = "only root can add a user and act as it";
      return;
    }
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/runuser", "/usr/bin/id"}) {
      if (!std::filesystem::exists(tool)) {
        why_not_ = std::string(tool) + " is not installed";
        return;
      }
    }
    name_ = "tamsel-t" + std::to_string(::getpid());
    auto added = platform::process::run(
        "/usr/sbin/useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
    if (!added.ok() || !added->succeeded()) {
      why_not_ = "useradd failed: " + (added.ok() ? added->err : added.error().chain());
      name_.clear();
      return;
    }
    auto id = platform::process::run("/usr/bin/id", {"-u", name_});
    if (id.ok() && id->succeeded()) uid_ = static_cast<uid_t>(std::stoul(id->out));
  }
  ~OtherUser() {
    if (!name_.empty()) (void)platform::process::run("/usr/sbin/userdel", {name_});
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // Empty when the user exists; otherwise why it could not be made.
  [[nodiscard]] const std::string& why_not() const { return why_not_; }
  [[nodiscard]] uid_t uid() const { return uid_; }

  // Runs `command` (a program path and its arguments) as the user and waits for it.
  [[nodiscard]] Result<platform::process::Output> run(const std::vector<std::string>& command) const {
    std::vector<std::string> args{"-u", name_, "--"};
    args.insert(args.end(), command.begin(), command.end());
    return platform::process::run("/usr/sbin/runuser", args);
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  std::string why_not_;
};

}  // namespace tamsel::testing
