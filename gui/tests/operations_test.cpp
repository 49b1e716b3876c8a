// The table of operations and the one path every job and probe takes: a worker started through the
// launcher, one channel, one place where what the work throws is caught.
#include "tamsel/gui/model/operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "gui_fixture.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/job_start.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHarness;

// Every row with a value its body may end with: the table's own list, so that a row added to the
// table is tried here without a word more.
struct Sample {
  const OperationRow* row;
  std::function<FinishedJob()> succeeded;
};

template <typename T>
Sample sample(const Operation<T>& row) {
  if constexpr (std::is_void_v<T>) {
    return {&row, [&row] { return finished(row, Status()); }};
  } else {
    return {&row, [&row] { return finished(row, Result<T>(T{})); }};
  }
}

std::vector<Sample> every_operation() {
#define TAMSEL_GUI_SAMPLE_OPERATION(name, ...) sample(operation::name),
  return {TAMSEL_GUI_OPERATIONS(TAMSEL_GUI_SAMPLE_OPERATION)};
#undef TAMSEL_GUI_SAMPLE_OPERATION
}

TEST(Operations, EveryKindHasOneRowWithItsTextsAndEveryRowItsHandlers) {
  const auto rows = all_operations();
  ASSERT_EQ(rows.size(), kOperationCount);
  std::set<const OperationRow*> listed(rows.begin(), rows.end());
  EXPECT_EQ(listed.size(), rows.size()) << "a row is listed twice";
  EXPECT_EQ(every_operation().size(), rows.size());

  std::map<JobKind, int> rows_of_kind;
  for (const OperationRow* row : rows) {
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->failed, nullptr);
    ASSERT_NE(row->kind, JobKind::None);
    ++rows_of_kind[row->kind];
    EXPECT_EQ(operation_of(row->kind), row);
    EXPECT_EQ(running_texts(row->kind), row->running);
    EXPECT_EQ(after_success_text(row->kind), row->after_success);
    if (row->running) {
      EXPECT_FALSE(row->running->title.empty());
      EXPECT_FALSE(row->running->second_line.empty());
    } else {
      // An operation with no running card shows no line after its success either.
      EXPECT_FALSE(row->after_success.has_value());
    }
  }
  // Every kind but None has exactly one row: the kinds are numbered from 0 without gaps.
  EXPECT_EQ(rows_of_kind.size(), kOperationCount);
  for (const auto& [kind, count] : rows_of_kind) {
    EXPECT_LT(static_cast<std::size_t>(kind), kOperationCount);
    EXPECT_EQ(count, 1) << "kind " << static_cast<int>(kind);
  }
  EXPECT_EQ(operation_of(JobKind::None), nullptr);
  EXPECT_FALSE(running_texts(JobKind::None).has_value());
  EXPECT_FALSE(after_success_text(JobKind::None).has_value());
  EXPECT_FALSE(running_texts(static_cast<JobKind>(kOperationCount + 1)).has_value());
}

TEST(Operations, EveryRowWhoseWorkThrowsEndsWithItsFallbackOnTheOneChannel) {
  // What the handlers start besides (the overview's figures, the watcher's summary) is left to end
  // on its own: the harness waits for every worker.
  AppHarness h;
  for (const OperationRow* row : all_operations()) {
    GuiApp app = h.bare_app();
    ASSERT_TRUE(start_job(app.jobs, *row, NoticePlace::Banner, "do it",
                          []() -> FinishedJob { throw std::runtime_error("disk on fire"); }));
    EXPECT_EQ(app.jobs.pending, row->kind);
    ASSERT_TRUE(AppHarness::finish_job(app));
    EXPECT_EQ(app.jobs.finished, row->kind);
    ASSERT_TRUE(app.jobs.outcome.has_value());
    if (row == &operation::check_everything) {
      // The sweep never fails: what it found before the fault is lost with it.
      EXPECT_EQ(app.jobs.outcome->text, "Checked 0 sessions: all verified.");
    } else {
      EXPECT_EQ(app.jobs.outcome, (Outcome{"failed to do it: disk on fire", false, {}}));
    }
  }
}

TEST(Operations, EverySuccessIsAppliedOnceThroughTheOneChannel) {
  AppHarness h;
  for (const Sample& s : every_operation()) {
    GuiApp app = h.bare_app();
    auto applied = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(start_job(app.jobs, *s.row, NoticePlace::Banner, "do it", [s, applied] {
      FinishedJob job = s.succeeded();
      EXPECT_EQ(job.operation, s.row);
      EXPECT_FALSE(job.error.has_value());
      job.succeed = [applied, apply = std::move(job.succeed)](GuiApp& target) {
        ++*applied;
        apply(target);
      };
      return job;
    }));
    ASSERT_TRUE(AppHarness::finish_job(app));
    for (int frame = 0; frame < 5; ++frame) drain_job_results(app);
    EXPECT_EQ(applied->load(), 1) << "kind " << static_cast<int>(s.row->kind);
    EXPECT_FALSE(app.busy());
  }
}

// A launcher that cannot start any worker, as when the system has no thread left to give.
class NoThreads final : public JobLauncher {
 public:
  Status launch(std::function<void()>) override {
    ++asked;
    return Error("failed to spawn thread");
  }
  int asked = 0;
};

TEST(Operations, ALauncherThatCannotStartReportsItToTheStarter) {
  AppHarness h;
  NoThreads none;
  GuiApp app = h.bare_app();
  app.ports.jobs = &none;
  app.jobs.launcher = &none;
  app.jobs.outcome = Outcome{"earlier", true, {}};

  // An operation: it started (busy, its kind shown) and its one result is the failure to start.
  ASSERT_TRUE(started_from(app.jobs,
                           start_job(app.jobs, operation::rename, NoticePlace::Page, "rename the session",
                                     [] { return Result<std::string>(std::string("never")); }),
                           JobDialog::Rename));
  EXPECT_EQ(none.asked, 1);
  EXPECT_TRUE(app.busy());
  EXPECT_EQ(app.jobs.pending, JobKind::Rename);
  drain_job_results(app);
  EXPECT_FALSE(app.busy());
  EXPECT_EQ(app.jobs.finished, JobKind::Rename);
  EXPECT_EQ(app.jobs.outcome,
            (Outcome{"failed to rename the session: failed to spawn thread", false, {}, JobDialog::Rename}));
  EXPECT_EQ(dialog_error(app, JobDialog::Rename), app.jobs.outcome->text);

  // A probe with a fallback answers it; one without stays unanswered.
  app.watcher_status_rx = launch_probe<bool>(
      app, [] { return true; }, false);
  app.key_check_rx = launch_probe<bool>(
      app, [] { return true; }, std::nullopt);
  poll_probes(app);
  EXPECT_EQ(app.watcher_answered, false);
  EXPECT_FALSE(app.watcher_status_rx.has_value());
  EXPECT_TRUE(app.key_check_rx.has_value());
  EXPECT_FALSE(app.has_key.has_value());
  EXPECT_EQ(none.asked, 3);
}

// Every message on `rx` until its channel closes (every sender gone).
template <typename T>
std::vector<T> every_message(ops::Receiver<T>& rx) {
  std::vector<T> out;
  for (;;) {
    std::optional<T> got;
    if (rx.recv_timeout(10s, got) != ops::RecvStatus::Message) break;
    out.push_back(std::move(*got));
  }
  return out;
}

TEST(LaunchTo, SendsExactlyOneAnswerWhateverTheWorkDoes) {
  struct Case {
    const char* name;
    std::function<std::string()> work;
    std::function<std::optional<std::string>(Error)> if_failed;
    std::vector<std::string> sent;
  };
  const auto say = [](Error e) -> std::optional<std::string> { return "failed: " + e.chain(); };
  const auto quiet = [](const Error&) -> std::optional<std::string> { return std::nullopt; };
  const Case cases[] = {
      {"an answer", [] { return std::string("Song"); }, say, {"Song"}},
      {"a std::exception", []() -> std::string { throw std::runtime_error("boom"); }, say, {"failed: boom"}},
      {"anything else", []() -> std::string { throw 7; }, say, {"failed: unknown exception"}},
      {"a throw with nothing to say", []() -> std::string { throw 7; }, quiet, {}},
  };
  DetachedThreadLauncher threads([] {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = ops::make_channel<std::string>();
    launch_to<std::string>(threads, std::move(tx), c.work, c.if_failed);
    EXPECT_EQ(every_message(rx), c.sent);
  }
}

// Every work handed over runs on a thread of its own, never the caller's, and the window is woken
// after each; works run side by side (one waiting does not hold back the others); and what was
// handed over before the launcher went is still run.
TEST(DetachedThreadLauncher, EveryWorkRunsOnItsOwnThreadSideBySideAndNoneIsLost) {
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int ran = 0;
    int woken = 0;
    int waiting = 0;  // works of the first batch holding until all of them have started
    bool on_caller = false;
  };
  auto seen = std::make_shared<Seen>();
  const auto caller = std::this_thread::get_id();
  constexpr int kSideBySide = 8;
  constexpr int kMore = 100;
  auto until = [&](const std::function<bool()>& done) {
    std::unique_lock lock(seen->mu);
    return seen->cv.wait_for(lock, std::chrono::seconds(60), done);
  };
  {
    auto threads = std::make_unique<DetachedThreadLauncher>([seen] {
      std::lock_guard lock(seen->mu);
      ++seen->woken;
      seen->cv.notify_all();
    });
    for (int i = 0; i < kSideBySide; ++i) {
      ASSERT_TRUE(threads
                      ->launch([seen, caller] {
                        std::unique_lock lock(seen->mu);
                        seen->on_caller = seen->on_caller || std::this_thread::get_id() == caller;
                        ++seen->waiting;
                        seen->cv.notify_all();
                        seen->cv.wait(lock, [&] { return seen->waiting == kSideBySide; });
                        ++seen->ran;
                      })
                      .ok());
    }
    ASSERT_TRUE(until([&] { return seen->ran == kSideBySide && seen->woken == kSideBySide; }));
    for (int i = 0; i < kMore; ++i) {
      ASSERT_TRUE(threads
                      ->launch([seen, caller] {
                        std::lock_guard lock(seen->mu);
                        seen->on_caller = seen->on_caller || std::this_thread::get_id() == caller;
                        ++seen->ran;
                        seen->cv.notify_all();
                      })
                      .ok());
    }
    threads.reset();  // at once, with works still waiting to start
  }
  ASSERT_TRUE(until([&] { return seen->ran == kSideBySide + kMore && seen->woken == kSideBySide + kMore; }));
  EXPECT_FALSE(seen->on_caller);
}

}  // namespace
}  // namespace tamsel::gui
