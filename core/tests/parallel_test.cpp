#include "tamsel/core/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tamsel::core::parallel {
namespace {

TEST(Beside, RunsOnAThreadOfItsOwnAndIsWaitedFor) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::atomic<bool> release{false};
  bool done = false;
  {
    Beside work([&] {
      ran_on = std::this_thread::get_id();
      while (!release.load()) std::this_thread::yield();  // until the caller has gone on
      done = true;
    });
    release = true;  // the caller was not held up by the work
    work.wait();
    EXPECT_TRUE(done);
    EXPECT_NE(ran_on, caller);
    work.wait();  // a second wait has nothing to wait for
  }

  // Dropped without a wait, it is waited for all the same.
  std::atomic<bool> ended{false};
  {
    Beside dropped([&] { ended = true; });
  }
  EXPECT_TRUE(ended.load());
}

TEST(Beside, WhatTheWorkThrowsComesBackOnceFromWait) {
  Beside work([] { throw std::runtime_error("out of room"); });
  try {
    work.wait();
    ADD_FAILURE() << "nothing was rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "out of room");
  }
  EXPECT_NO_THROW(work.wait());
  // Thrown and never waited for: dropped quietly.
  EXPECT_NO_THROW({ Beside dropped([] { throw std::runtime_error("unseen"); }); });
}

}  // namespace
}  // namespace tamsel::core::parallel
