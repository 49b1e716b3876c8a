// An unbounded, ordered queue between threads, with any number of senders and one receiver. The
// receiver learns when every sender is gone; a sender learns when the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tamsel::ops {

namespace channel_detail {
template <typename T>
struct State {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
  }

  // Queues a message; returns false (dropping it) when the receiver is gone.
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return true;
  }

 private:
  std::shared_ptr<channel_detail::State<T>> s_;
};

enum class RecvStatus { Message, Timeout, Closed, Stopped };

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
    s_->queue.clear();
  }

  // Waits up to `timeout` for the next message. Closed: nothing is queued and every sender is gone.
  template <typename Rep, typename Period>
  RecvStatus recv_timeout(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return take_locked(out);
  }

  // Sleeps until the next message, until `deadline` (never without one), or until `stop` is requested
  // (Stopped, even when messages wait). Closed: nothing is queued and every sender is gone.
  RecvStatus recv_until(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline,
                        std::optional<T>& out) {
    std::unique_lock lock(s_->mu);
    auto ready = [&] { return !s_->queue.empty() || s_->senders == 0; };
    if (deadline) {
      s_->cv.wait_until(lock, stop, *deadline, ready);
    } else {
      s_->cv.wait(lock, stop, ready);
    }
    if (stop.stop_requested()) return RecvStatus::Stopped;
    return take_locked(out);
  }

  // The next message when one is waiting, without blocking.
  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mu);
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }

 private:
  // The next message, with the state's mutex held.
  RecvStatus take_locked(std::optional<T>& out) {
    if (!s_->queue.empty()) {
      out.emplace(std::move(s_->queue.front()));
      s_->queue.pop_front();
      return RecvStatus::Message;
    }
    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
  }

  std::shared_ptr<channel_detail::State<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace tamsel::ops
