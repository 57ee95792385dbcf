// CNoticeQueueWnd: the window the engines post their notices to in a program
// without windows. PostMessage (any thread) appends to a queue; the runner's
// thread takes them out, waiting with a time-out.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "framework/wnd.h"

namespace cli {

struct Notice {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class CNoticeQueueWnd : public CWnd {
 public:
  CNoticeQueueWnd() = default;
  ~CNoticeQueueWnd() override = default;

  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) override;

  // Takes the oldest notice into `*notice`, waiting up to `timeoutMs`
  // milliseconds for one. False when none came.
  bool Wait(std::uint32_t timeoutMs, Notice* notice);

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<Notice> m_queue;
};

}  // namespace cli
