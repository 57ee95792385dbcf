// CWndPeer: what a GUI backend provides for one window or control. Framework
// classes forward to it; it is the only place that knows the toolkit.
// Every operation but Post runs on the UI thread.
#pragma once
#include "framework/cstring.h"
#include "framework/types.h"

class CWnd;
class CDCPeer;

class CWndPeer {
 public:
  virtual ~CWndPeer() = default;
  // Queue a message for the window's thread without blocking; any thread.
  virtual BOOL Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The backend's own handling of a message that no map entry took.
  virtual LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) = 0;

  virtual void SetText(const CString& text) = 0;
  virtual CString GetText() const = 0;
  virtual void Enable(bool enable) = 0;
  virtual bool IsEnabled() const = 0;
  virtual void Show(bool show) = 0;
  virtual bool IsVisible() const = 0;
  virtual bool IsMinimized() const { return false; }
  virtual CRect ClientRect() const = 0;
  virtual void Redraw(UINT rdwFlags) = 0;
  virtual int ControlId() const = 0;
  virtual CWndPeer* Child(int id) const = 0;  // null when there is none
  virtual CWndPeer* ParentPeer() const = 0;
  virtual CWnd* Owner() const = 0;            // the CWnd attached to this peer
  virtual void SetOwner(CWnd* wnd) = 0;
  virtual void Focus() = 0;
  virtual CWndPeer* FocusedChild() const = 0;
  virtual HICON SetIcon(HICON icon, bool big) { (void)big; return icon; }

  // Buttons (check boxes).
  virtual void SetCheck(int state) { (void)state; }
  virtual int GetCheck() const { return BST_UNCHECKED; }

  // Drop-down lists. Indexes are rows; CB_ERR (-1) is "none".
  virtual void ResetContent() {}
  virtual int AddString(const CString& text) { (void)text; return CB_ERR; }
  virtual int GetCount() const { return 0; }
  virtual int GetCurSel() const { return CB_ERR; }
  virtual int SetCurSel(int index) { (void)index; return CB_ERR; }
  virtual CString GetItemText(int index) const { (void)index; return CString(); }
  // A row's detail text, shown after it in the dropped list only; the row's
  // text stays what the closed box shows and GetItemText gives. A backend
  // whose list shows no detail keeps none: CB_ERR, and an empty text.
  virtual int SetItemDetail(int index, const CString& detail) { (void)index; (void)detail; return CB_ERR; }
  virtual CString GetItemDetail(int index) const { (void)index; return CString(); }

  // Ends a dialog window: a modal one returns `result` from its run.
  virtual void EndModal(int result) { (void)result; }
  // A drawing context for painting the window now (CPaintDC); the caller owns it.
  virtual CDCPeer* BeginPaint() { return nullptr; }
};
