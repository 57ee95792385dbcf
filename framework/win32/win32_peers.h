// The Win32 backend's peers: one per real window (the dialog and each of its
// controls) and one per drawing context. Backend-internal; include
// win32_api.h before this header.
#pragma once
#include <map>
#include <memory>

#include "framework/dc.h"
#include "framework/dialog.h"
#include "framework/wnd_peer.h"

namespace afx_win32 {

class DialogPeer;

// A control of the dialog (or the dialog itself, through DialogPeer).
class WndPeer : public CWndPeer {
 public:
  WndPeer(HWND hwnd, DialogPeer* dialog) : m_hwnd(hwnd), m_dialog(dialog) {}
  HWND Hwnd() const { return m_hwnd; }

  BOOL Post(UINT message, WPARAM wParam, LPARAM lParam) override;
  // A control's own handling: the control's window procedure.
  LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) override;

  void SetText(const CString& text) override;
  CString GetText() const override;
  void Enable(bool enable) override;
  bool IsEnabled() const override;
  void Show(bool show) override;
  bool IsVisible() const override;
  bool IsMinimized() const override;
  CRect ClientRect() const override;
  void Redraw(UINT rdwFlags) override;
  int ControlId() const override;
  CWndPeer* Child(int id) const override;
  CWndPeer* ParentPeer() const override;
  CWnd* Owner() const override { return m_owner; }
  void SetOwner(CWnd* wnd) override { m_owner = wnd; }
  void Focus() override;
  CWndPeer* FocusedChild() const override;
  HICON SetIcon(HICON icon, bool big) override;

  void SetCheck(int state) override;
  int GetCheck() const override;

  void ResetContent() override;
  int AddString(const CString& text) override;
  int GetCount() const override;
  int GetCurSel() const override;
  int SetCurSel(int index) override;
  CString GetItemText(int index) const override;

  CDCPeer* BeginPaint() override;

 protected:
  HWND m_hwnd;
  DialogPeer* m_dialog;  // the dialog this control belongs to; null for the dialog
  CWnd* m_owner = nullptr;
};

// The dialog window. It owns the peers of its controls, made when first asked
// for, and routes the dialog procedure's messages to its CDialogEx.
class DialogPeer : public WndPeer {
 public:
  explicit DialogPeer(CDialogEx* dlg) : WndPeer(nullptr, nullptr), m_dlg(dlg) {}

  // The dialog procedure of every dialog this backend creates; the creation
  // parameter is the DialogPeer.
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static DialogPeer* FromHwnd(HWND hwnd);

  // The dialog's default for a message no handler took; never re-enters the
  // dialog procedure.
  LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) override;
  CWndPeer* Child(int id) const override;
  CWndPeer* FocusedChild() const override;
  void Focus() override;
  void EndModal(int result) override;

  // The peer of child window `hwnd`, made on first use; null if it is not ours.
  WndPeer* PeerOf(HWND hwnd) const;
  CDialogEx* Dialog() const { return m_dlg; }
  bool Ended() const { return m_ended; }
  int Result() const { return m_result; }

 private:
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnDrawItem(const DRAWITEMSTRUCT* dis);
  INT_PTR OnCtlColor(UINT message, HDC hdc, HWND child);
  CWnd* WndOf(HWND hwnd) const;

  CDialogEx* m_dlg;
  bool m_ended = false;
  int m_result = 0;
  mutable std::map<HWND, std::unique_ptr<WndPeer>> m_children;
};

// A drawing context over an HDC the caller owns. The pens and brushes it
// creates are selected into the HDC while in use and deleted once the HDC has
// its previous objects back (at the latest when the peer goes).
class DCPeer : public CDCPeer {
 public:
  explicit DCPeer(HDC hdc) : m_hdc(hdc) {}
  ~DCPeer() override { Release(); }
  DCPeer(const DCPeer&) = delete;
  DCPeer& operator=(const DCPeer&) = delete;

  void SetBkColor(COLORREF color) override;
  void ExtTextOut(int x, int y, UINT options, const CRect* rect, const wchar_t* text, int count) override;
  void UsePen(const CPen* pen) override;
  void UseBrush(const CBrush* brush) override;
  void Ellipse(int left, int top, int right, int bottom) override;
  void DrawIcon(int x, int y, HICON icon) override;
  WPARAM Handle() const override { return reinterpret_cast<WPARAM>(m_hdc); }

 protected:
  // Puts the HDC's own pen and brush back and deletes ours.
  void Release();
  HDC m_hdc;

 private:
  HPEN m_pen = nullptr;          // ours, selected
  HGDIOBJ m_savedPen = nullptr;  // the HDC's, while ours is selected
  HBRUSH m_brush = nullptr;
  HGDIOBJ m_savedBrush = nullptr;
};

// The paint context of a window: BeginPaint now, EndPaint when it goes.
class PaintDCPeer : public DCPeer {
 public:
  explicit PaintDCPeer(HWND hwnd);
  ~PaintDCPeer() override;

 private:
  HWND m_hwnd;
  PAINTSTRUCT m_ps;
};

}  // namespace afx_win32
