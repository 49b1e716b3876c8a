/*
 * Checks that a channel delivers in order across threads, tells a timeout from closure, and
 * reports a send that has no receiver.
 */
#include "tamsel/ops/jobs/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tamsel::ops {
namespace {

using namespace std::chrono_literals;

TEST(Channel, KeepsOrderAcrossThreadsAndClosesWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  // The thread's function owns the only sender, so its end closes the channel. A sender kept in
  // the test would hold the channel open, and the loop would time out.
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  int expected = 0;
  std::optional<int> v;
  for (;;) {
    v.reset();
    const auto st = rx.recv_timeout(5s, v);
    if (st == RecvStatus::Closed) break;
    ASSERT_EQ(st, RecvStatus::Message);
    EXPECT_EQ(*v, expected++);
  }
  producer.join();
  EXPECT_EQ(expected, 1000);
}

TEST(Channel, TimesOutWhileASenderLivesAndDropsSendsWithoutAReceiver) {
  auto [tx, rx] = make_channel<std::string>();
  std::optional<std::string> v;
  EXPECT_EQ(rx.recv_timeout(20ms, v), RecvStatus::Timeout);
  Sender<std::string> copy = tx;
  { auto gone = std::move(rx); }
  EXPECT_FALSE(copy.send("lost"));
}

}  // namespace
}  // namespace tamsel::ops
