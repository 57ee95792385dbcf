// CWnd: a window of the framework. Everything here forwards to the window's
// peer (framework/wnd_peer.h), which the GUI backend supplies; without a GUI
// the class still builds, and the engines use a CWnd only to post it messages
// from their threads.
#pragma once
#include "framework/cstring.h"
#include "framework/message_map.h"
#include "framework/object.h"
#include "framework/types.h"

class CWndPeer;  // the backend's side of a window (framework/wnd_peer.h)
class CRgn;

class CCmdTarget : public CObject {
 public:
  static const CRuntimeClass classCCmdTarget;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCCmdTarget; }
};

class CWnd : public CCmdTarget {
 public:
  static const CRuntimeClass classCWnd;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCWnd; }

  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Queues `message` for the thread that runs the window and returns at once;
  // callable from any thread. FALSE when it could not be queued.
  virtual BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Handles `message` now, on the window's thread, through the message map
  // (then the backend's default handling); returns the handler's result.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // The backend object of an attached window; null while unattached.
  CWndPeer* GetPeer() const { return m_pPeer; }
  // Attaches this object to a backend window (the peer stays the backend's).
  void SetPeer(CWndPeer* peer) { m_pPeer = peer; }
  BOOL IsAttached() const { return m_pPeer ? TRUE : FALSE; }

  // Window operations (UI thread only). On an unattached window they do nothing
  // and return 0 / FALSE / empty.
  void SetWindowText(LPCTSTR text);
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  BOOL EnableWindow(BOOL enable = TRUE);  // previous state: TRUE if it was disabled
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  void GetClientRect(CRect* rect) const;
  // RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW repaints before returning.
  BOOL RedrawWindow(const CRect* rectUpdate = nullptr, CRgn* rgnUpdate = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_ERASE);
  void Invalidate(BOOL erase = TRUE);
  int GetDlgCtrlID() const;
  CWnd* GetParent() const;
  // The child with id `nID`: the bound member object when one was bound with
  // DDX_Control, else an object the parent owns for the life of the window.
  virtual CWnd* GetDlgItem(int nID) const;
  CWnd* SetFocus();
  CWnd* GetFocus() const;  // the focused child of this window, or null
  HICON SetIcon(HICON icon, BOOL bigIcon);

  // Dispatch through the message map (this class's, then its bases'); TRUE
  // when a handler took the message. FALSE: the backend handles it itself.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

  // Inside a handler: the backend's default handling of the message being
  // handled, done now; returns its result.
  LRESULT Default();

  // Default handlers the derived message maps may name.
  void OnPaint() { Default(); }
  HICON OnQueryDragIcon() { return nullptr; }
  void OnDrawItem(int /*nIDCtl*/, AfxDrawItem* /*item*/) { Default(); }
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

  CWndPeer* m_pPeer = nullptr;

 private:
  struct CurrentMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
  };
  CurrentMessage m_current;  // the message whose handler is running
};
