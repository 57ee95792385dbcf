// A window for engine tests: it queues what is posted to it, from any thread,
// and the test pumps the queue on its own thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "framework/wnd.h"

struct PostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class TestWindow : public CWnd {
 public:
  BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse_posts_) return FALSE;
    queue_.push_back({message, wParam, lParam});
    cv_.notify_all();
    return TRUE;
  }

  // Next message, waiting up to `timeout` for one; false if none came.
  bool Next(PostedMessage* out, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
    *out = queue_.front();
    queue_.pop_front();
    return true;
  }
  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  std::deque<PostedMessage> Drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<PostedMessage> out;
    out.swap(queue_);
    return out;
  }
  // Makes every later post fail, as a full queue would.
  void RefusePosts(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_posts_ = refuse;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<PostedMessage> queue_;
  bool refuse_posts_ = false;
};
