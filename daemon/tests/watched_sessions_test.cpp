#include "tamsel/daemon/watched_sessions.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tamsel::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What ends the run loop's wait between passes: a rescan request (taken once however often it was
// made), the pass deadline (a request still waiting then ends the next wait), or the stop.
TEST(RescanRequests, EndTheWaitOnceAndOutliveAPassedDeadline) {
  const auto far = [] { return Clock::now() + 1h; };
  RescanRequests requests;
  std::stop_source running;

  requests.request();
  requests.request();
  EXPECT_TRUE(requests.pending());
  EXPECT_TRUE(requests.wait_until(running.get_token(), far()));
  EXPECT_FALSE(requests.pending());
  EXPECT_FALSE(requests.wait_until(running.get_token(), Clock::now()));

  // The deadline has passed: the wait ends without taking the request, and the next one takes it.
  requests.request();
  EXPECT_FALSE(requests.wait_until(running.get_token(), Clock::now() - 1s));
  EXPECT_TRUE(requests.wait_until(running.get_token(), far()));

  // Requested from another thread while the loop sleeps.
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);
    requests.request();
  });
  EXPECT_TRUE(requests.wait_until(running.get_token(), far()));
  other.join();

  // The stop ends the wait, also one that has begun.
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    running.request_stop();
  });
  EXPECT_FALSE(requests.wait_until(running.get_token(), far()));
  stopper.join();
  EXPECT_FALSE(requests.take());
}

}  // namespace
}  // namespace tamsel::daemon
