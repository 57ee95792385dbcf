// CWnd: a window of the framework. This part builds without any GUI: the
// engines use a CWnd only to post it messages from their threads.
#pragma once
#include "framework/types.h"

class CWndPeer;  // the backend's side of a window (framework/wnd_peer.h)

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Queues `message` for the thread that runs the window and returns at once;
  // callable from any thread. FALSE when it could not be queued.
  virtual BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // The backend object of an attached window; null while unattached.
  CWndPeer* GetPeer() const { return m_pPeer; }
  void SetPeer(CWndPeer* peer) { m_pPeer = peer; }

 protected:
  CWndPeer* m_pPeer = nullptr;
};
