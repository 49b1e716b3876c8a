/*
 * Checks both forms of detail::run_job: one wraps a named operation's outcome in a JobResult, the
 * other sends a bare value on the operation's own channel. messages_of runs each job on a worker
 * thread and collects what arrives, so the tests can compare the number of messages as well as
 * their content.
 */
#include "tamsel/ops/jobs/job_runner.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace tamsel::ops {
namespace {

using namespace std::chrono_literals;

// Runs `job` with the sending end of a fresh channel on a worker thread and returns every message
// that came before the channel closed.
template <typename T, typename Job>
std::vector<T> messages_of(Job job) {
  auto [tx, rx] = make_channel<T>();
  // The sender is moved all the way into the job, so none stays on this side to hold the channel
  // open once the job is done.
  std::thread worker([tx = std::move(tx), job]() mutable { job(std::move(tx)); });
  std::vector<T> out;
  for (;;) {
    std::optional<T> got;
    if (rx.recv_timeout(10s, got) != RecvStatus::Message) break;
    out.push_back(std::move(*got));
  }
  worker.join();
  return out;
}

TEST(JobRunner, SendsExactlyOneResultWhateverTheStepsDo) {
  using Renamed = JobResult::Renamed;
  struct Case {
    std::function<Result<std::string>()> steps;
    Result<std::string> sent;
  };
  // A returned value or error arrives unchanged, while an exception becomes an error built from
  // the job's name: "rename" gives "failed to rename", with what() as its cause. The thrown 7 has
  // no what(), so its error carries no cause.
  const Case cases[] = {
      {[] { return Result<std::string>("Song"); }, std::string("Song")},
      {[] { return Result<std::string>(Error("refused", {"why"})); }, Error("refused", {"why"})},
      {[]() -> Result<std::string> { throw std::runtime_error("boom"); },
       Error("failed to rename", {"boom"})},
      {[]() -> Result<std::string> { throw 7; }, Error("failed to rename")},
  };
  for (const auto& c : cases) {
    // The job may refer to c because messages_of joins the worker before it returns.
    auto sent = messages_of<JobResult>(
        [&](Sender<JobResult> tx) { detail::run_job<Renamed>(tx, "rename", c.steps); });
    ASSERT_EQ(sent.size(), 1u);
    const auto* renamed = sent[0].get_if<Renamed>();
    ASSERT_NE(renamed, nullptr);
    ASSERT_EQ(renamed->result.ok(), c.sent.ok());
    if (c.sent.ok()) {
      EXPECT_EQ(*renamed->result, *c.sent);
    } else {
      EXPECT_EQ(renamed->result.error(), c.sent.error());
    }
  }
}

TEST(JobRunner, AnOperationWithItsOwnChannelSendsItsFallbackWhenItThrows) {
  // The fallback differs from the normal answer, so the value received shows which path ran.
  auto answered = messages_of<bool>([](Sender<bool> tx) { detail::run_job(tx, false, [] { return true; }); });
  EXPECT_EQ(answered, std::vector<bool>{true});
  auto thrown = messages_of<bool>([](Sender<bool> tx) {
    detail::run_job(tx, false, []() -> bool { throw std::runtime_error("boom"); });
  });
  EXPECT_EQ(thrown, std::vector<bool>{false});
  auto status = messages_of<Status>([](Sender<Status> tx) {
    detail::run_job(tx, Status(Error("failed to start")), []() -> Status { throw 1; });
  });
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].error(), Error("failed to start"));
}

}  // namespace
}  // namespace tamsel::ops
