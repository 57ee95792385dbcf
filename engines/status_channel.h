// StatusChannel: the one road from an engine's threads to the dialog. A
// publish copies a whole snapshot under the mutex and posts one notice unless
// one is already on its way; the dialog's handler takes the newest snapshot.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/sync_objects.h"
#include "framework/types.h"
#include "framework/wnd.h"

#define WM_MEMORY_TEST_UPDATE (WM_APP + 100)
#define WM_CPU_TEST_UPDATE (WM_APP + 101)
#define WM_DISK_TEST_UPDATE (WM_APP + 102)

// wParam of the three messages.
inline constexpr WPARAM kUpdateNotice = 0;
inline constexpr WPARAM kStoppedNotice = 1;

template <typename Record>
class StatusChannel {
  static_assert(std::is_trivially_copyable_v<Record>, "snapshots are copied as bytes");

 public:
  StatusChannel() { std::memset(&m_snapshot, 0, sizeof m_snapshot); }

  // Written by the engine's start operation before its first thread exists.
  void SetNotify(CWnd* window, UINT message, std::int32_t tag) {
    m_pNotifyWnd = window;
    m_nNotifyMsg = message;
    m_nNotifyTag = tag;
  }
  void ClearPending() {
    CSingleLock lock(&m_mutex, TRUE);
    m_nPending = 0;
  }

  // Engine thread: replace the snapshot; post one update notice unless one is
  // pending. A post that fails leaves the flag clear, so the next publish
  // tries again instead of the engine going silent for the rest of its run.
  void Publish(const Record& record) {
    CSingleLock lock(&m_mutex, TRUE);
    if (m_nFrozen) return;
    std::memcpy(&m_snapshot, &record, sizeof(Record));
    if (m_nPending == 0) {
      BOOL posted = m_pNotifyWnd && m_pNotifyWnd->PostMessage(
                                        m_nNotifyMsg, kUpdateNotice, static_cast<LPARAM>(m_nNotifyTag));
      m_nPending = posted ? 1 : 0;
    }
  }

  // UI thread: makes `last` the snapshot for good. Later publishes change
  // nothing and post nothing, so an engine thread that outlives its run
  // reaches no window.
  void Freeze(const Record& last) {
    CSingleLock lock(&m_mutex, TRUE);
    std::memcpy(&m_snapshot, &last, sizeof(Record));
    m_nFrozen = 1;
  }

  // UI thread: the newest snapshot; clears the pending flag.
  Record Take() {
    Record out;
    CSingleLock lock(&m_mutex, TRUE);
    std::memcpy(&out, &m_snapshot, sizeof(Record));
    m_nPending = 0;
    return out;
  }

  // UI thread, after the engine's threads have ended: the stopped notice. No
  // lock and no look at the pending flag, so it is posted in every case.
  void NotifyStopped() {
    if (m_pNotifyWnd) m_pNotifyWnd->PostMessage(m_nNotifyMsg, kStoppedNotice, 0);
  }

  std::int32_t IsPendingForTest() {
    CSingleLock lock(&m_mutex, TRUE);
    return m_nPending;
  }

 private:
  CWnd* m_pNotifyWnd = nullptr;
  UINT m_nNotifyMsg = 0;
  std::int32_t m_nNotifyTag = 0;
  CMutex m_mutex;
  Record m_snapshot;
  std::int32_t m_nPending = 0;
  std::int32_t m_nFrozen = 0;  // 1 after Freeze
};
