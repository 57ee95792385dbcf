/*
 * Posting threads and the waiting reader share one queue under one mutex; a post wakes the reader,
 * and the oldest notice leaves first.
 */
#include "cli/notice_window.h"

#include <chrono>

namespace cli {

BOOL CNoticeQueueWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Notice{message, wParam, lParam});
  }
  m_arrived.notify_one();
  return TRUE;
}

bool CNoticeQueueWnd::Wait(std::uint32_t timeoutMs, Notice* notice) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate also catches a notice queued before the wait began and sends spurious wake-ups
  // back to waiting.
  if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty(); }))
    return false;
  *notice = m_queue.front();
  m_queue.pop_front();
  return true;
}

}  // namespace cli
