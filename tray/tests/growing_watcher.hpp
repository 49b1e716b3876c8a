// Test helper: a stand-in for the watcher on the store's control socket whose projects grow.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/local_socket.hpp"
#include "watched_project.hpp"

namespace tamsel::tray::testing {

// A watcher stand-in on the store's control socket: answers every Status request with `count`
// projects, each one take further than at the request before.
class GrowingWatcher {
 public:
  explicit GrowingWatcher(std::size_t count) {
    auto bound = platform::local_socket::Listener::bind(*ops::daemon_client::socket_path());
    EXPECT_TRUE(bound.ok()) << (bound.ok() ? "" : bound.error().chain());
    if (!bound.ok()) return;
    listener_ = std::move(*bound);
    thread_ = std::thread([this, count] {
      while (serving_.load()) {
        auto client = listener_.accept(std::chrono::milliseconds(100));
        if (!client.ok() || client->kind != platform::local_socket::AcceptKind::Client) continue;
        if (!client->stream.read_line(64 * 1024, std::chrono::seconds(5)).ok()) continue;
        const std::uint64_t round = ++polls_;
        ops::Response::Status reply;
        reply.projects.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          reply.projects.push_back(
              project(fmt::format("work-{:05}", i), fmt::format("Session {}", i), round + i % 3));
        }
        (void)client->stream.write_all(ops::watcher_protocol::serialize_response({std::move(reply)}) + "\n",
                                       std::chrono::seconds(30));
      }
    });
  }
  ~GrowingWatcher() {
    serving_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  GrowingWatcher(const GrowingWatcher&) = delete;
  GrowingWatcher& operator=(const GrowingWatcher&) = delete;

  [[nodiscard]] std::uint64_t polls() const { return polls_.load(); }

 private:
  platform::local_socket::Listener listener_;
  std::atomic<bool> serving_{true};
  std::atomic<std::uint64_t> polls_{0};
  std::thread thread_;
};

}  // namespace tamsel::tray::testing
