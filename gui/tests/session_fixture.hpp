// Test helper: real sessions in a temporary folder, made and signed through the real store, the
// real credential store and the real take operation, and removed (keys included) at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/jobs/channel.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::testing {

class RealSessions {
 public:
  RealSessions() = default;
  RealSessions(const RealSessions&) = delete;
  RealSessions& operator=(const RealSessions&) = delete;
  ~RealSessions() {
    for (const auto& folder : made_) {
      auto p = core::store::open_project(folder);
      if (!p.ok()) continue;
      for (const auto& c : p->manifest.contributors) (void)core::keystore::delete_key(c.contributor_id);
    }
  }

  // A folder under the test's sessions folder holding `files` (name, content).
  std::filesystem::path folder(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& files) {
    const auto dir = root.path() / name;
    std::filesystem::create_directories(dir);
    for (const auto& [file, content] : files) write(dir / file, content);
    return dir;
  }

  // Writes a file dated an hour ago, so that a take need not wait for it to settle.
  static void write(const std::filesystem::path& file, const std::string& content) {
    tamsel::testing::write_file(file, content);
    std::filesystem::last_write_time(file,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // Makes `dir` a session credited to `credit`.
  void track(const std::filesystem::path& dir, const std::string& credit, std::optional<std::string> title,
             bool keep_copies) {
    auto made = core::store::init_project(dir, credit, std::move(title), keep_copies);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    made_.push_back(dir);
  }
  // Remembers a session made by the code under test, so that its keys are removed at the end.
  void adopt(const std::filesystem::path& dir) { made_.push_back(dir); }

  // Signs one take of the session in `dir` with the real operation.
  static void sign(const std::filesystem::path& dir, std::vector<std::filesystem::path> audio,
                   std::optional<std::string> note) {
    auto [tx, rx] = ops::make_channel<ops::JobResult>();
    ops::sign_take(dir, std::move(audio), std::move(note), std::nullopt, std::move(tx));
    std::optional<ops::JobResult> msg;
    ASSERT_EQ(rx.recv_timeout(std::chrono::seconds(30), msg), ops::RecvStatus::Message);
    const auto* signed_take = msg->get_if<ops::JobResult::TakeSigned>();
    ASSERT_NE(signed_take, nullptr);
    ASSERT_TRUE(signed_take->result.ok()) << signed_take->result.error().chain();
  }

  tamsel::testing::TempDir root;

 private:
  std::vector<std::filesystem::path> made_;
};

}  // namespace tamsel::gui::testing
