// Window peers over HWNDs: the controls and the dialog with its dialog
// procedure.
#include "framework/win32/win32_api.h"

#include <vector>

#include "framework/win32/win32_peers.h"

namespace afx_win32 {

// ---- Any window.

BOOL WndPeer::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hwnd && ::PostMessageW(m_hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT WndPeer::DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
  // Nothing routes a control's own messages through the framework, so its
  // window procedure is the default and is not re-entered by this call.
  return m_hwnd ? ::SendMessageW(m_hwnd, message, wParam, lParam) : 0;
}

void WndPeer::SetText(const CString& text) {
  if (m_hwnd) ::SetWindowTextW(m_hwnd, text.GetString());
}

CString WndPeer::GetText() const {
  if (!m_hwnd) return CString();
  int n = ::GetWindowTextLengthW(m_hwnd);
  if (n <= 0) return CString();
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  int got = ::GetWindowTextW(m_hwnd, buf.data(), n + 1);
  buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return CString(buf);
}

void WndPeer::Enable(bool enable) {
  if (m_hwnd) ::EnableWindow(m_hwnd, enable ? TRUE : FALSE);
}
bool WndPeer::IsEnabled() const { return m_hwnd && ::IsWindowEnabled(m_hwnd); }
void WndPeer::Show(bool show) {
  if (m_hwnd) ::ShowWindow(m_hwnd, show ? SW_SHOW : SW_HIDE);
}
bool WndPeer::IsVisible() const { return m_hwnd && ::IsWindowVisible(m_hwnd); }
bool WndPeer::IsMinimized() const { return m_hwnd && ::IsIconic(m_hwnd); }

CRect WndPeer::ClientRect() const {
  RECT r{};
  if (m_hwnd) ::GetClientRect(m_hwnd, &r);
  return CRect(r.left, r.top, r.right, r.bottom);
}

void WndPeer::Redraw(UINT rdwFlags) {
  if (m_hwnd) ::RedrawWindow(m_hwnd, nullptr, nullptr, rdwFlags);
}

int WndPeer::ControlId() const { return m_hwnd ? ::GetDlgCtrlID(m_hwnd) : 0; }
CWndPeer* WndPeer::Child(int) const { return nullptr; }
CWndPeer* WndPeer::ParentPeer() const { return m_dialog; }

void WndPeer::Focus() {
  // Through the dialog manager, so the default push button follows the focus.
  if (!m_hwnd) return;
  if (m_dialog && m_dialog->Hwnd())
    ::SendMessageW(m_dialog->Hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_hwnd), TRUE);
  else
    ::SetFocus(m_hwnd);
}

CWndPeer* WndPeer::FocusedChild() const { return nullptr; }

HICON WndPeer::SetIcon(HICON icon, bool big) {
  if (!m_hwnd) return nullptr;
  return reinterpret_cast<HICON>(::SendMessageW(m_hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                                                reinterpret_cast<LPARAM>(icon)));
}

void WndPeer::SetCheck(int state) {
  if (m_hwnd) ::SendMessageW(m_hwnd, BM_SETCHECK, static_cast<WPARAM>(state), 0);
}
int WndPeer::GetCheck() const {
  return m_hwnd ? static_cast<int>(::SendMessageW(m_hwnd, BM_GETCHECK, 0, 0)) : BST_UNCHECKED;
}

void WndPeer::ResetContent() {
  if (m_hwnd) ::SendMessageW(m_hwnd, CB_RESETCONTENT, 0, 0);
}
int WndPeer::AddString(const CString& text) {
  if (!m_hwnd) return CB_ERR;
  return static_cast<int>(::SendMessageW(m_hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.GetString())));
}
int WndPeer::GetCount() const { return m_hwnd ? static_cast<int>(::SendMessageW(m_hwnd, CB_GETCOUNT, 0, 0)) : 0; }
int WndPeer::GetCurSel() const {
  return m_hwnd ? static_cast<int>(::SendMessageW(m_hwnd, CB_GETCURSEL, 0, 0)) : CB_ERR;
}
int WndPeer::SetCurSel(int index) {
  return m_hwnd ? static_cast<int>(::SendMessageW(m_hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0)) : CB_ERR;
}
CString WndPeer::GetItemText(int index) const {
  if (!m_hwnd) return CString();
  LRESULT n = ::SendMessageW(m_hwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n == CB_ERR || n <= 0) return CString();
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  LRESULT got = ::SendMessageW(m_hwnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return CString(buf);
}

CDCPeer* WndPeer::BeginPaint() { return m_hwnd ? new (std::nothrow) PaintDCPeer(m_hwnd) : nullptr; }

// ---- The dialog.

DialogPeer* DialogPeer::FromHwnd(HWND hwnd) {
  return reinterpret_cast<DialogPeer*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
}

WndPeer* DialogPeer::PeerOf(HWND hwnd) const {
  if (!hwnd || !m_hwnd || ::GetParent(hwnd) != m_hwnd) return nullptr;
  auto it = m_children.find(hwnd);
  if (it != m_children.end()) return it->second.get();
  auto* peer = new (std::nothrow) WndPeer(hwnd, const_cast<DialogPeer*>(this));
  if (!peer) return nullptr;
  m_children[hwnd].reset(peer);
  return peer;
}

CWndPeer* DialogPeer::Child(int id) const { return m_hwnd ? PeerOf(::GetDlgItem(m_hwnd, id)) : nullptr; }

CWndPeer* DialogPeer::FocusedChild() const {
  HWND f = ::GetFocus();
  // A control's own child (a combo box's edit) counts as the control.
  while (f && ::GetParent(f) != m_hwnd) f = ::GetParent(f);
  return f ? PeerOf(f) : nullptr;
}

void DialogPeer::Focus() {
  if (m_hwnd) ::SetFocus(m_hwnd);
}

void DialogPeer::EndModal(int result) {
  if (!m_hwnd) return;
  m_ended = true;
  m_result = result;
  // The window goes out of sight at once; the modal loop, or for a modeless
  // dialog its owner (DestroyModelessDialog), destroys it.
  ::ShowWindow(m_hwnd, SW_HIDE);
}

LRESULT DialogPeer::DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_hwnd) return 0;
  switch (message) {
    case WM_AFX_CTLCOLOR: {
      // The system's colours for the control kind: DefWindowProc sets the text
      // and background colours on the HDC and returns the system brush.
      auto* cc = reinterpret_cast<AfxCtlColor*>(lParam);
      if (!cc || !cc->pDC) return 0;
      HWND child = m_hwnd;
      if (cc->pWnd && cc->pWnd->GetPeer()) child = static_cast<WndPeer*>(cc->pWnd->GetPeer())->Hwnd();
      return ::DefWindowProcW(m_hwnd, WM_CTLCOLORMSGBOX + cc->nCtlColor, cc->pDC->GetSafeHdc(),
                              reinterpret_cast<LPARAM>(child));
    }
    case WM_DRAWITEM:  // lParam is the framework's record, not a DRAWITEMSTRUCT
    case WM_COMMAND:
      return 0;
    default:
      if (message >= WM_APP) return 0;
      return ::DefWindowProcW(m_hwnd, message, wParam, lParam);
  }
}

CWnd* DialogPeer::WndOf(HWND hwnd) const {
  if (hwnd == m_hwnd) return m_dlg;
  WndPeer* peer = PeerOf(hwnd);
  if (!peer) return nullptr;
  if (peer->Owner()) return peer->Owner();
  return m_dlg->GetDlgItem(::GetDlgCtrlID(hwnd));
}

INT_PTR DialogPeer::OnDrawItem(const DRAWITEMSTRUCT* dis) {
  DCPeer dcPeer(dis->hDC);
  CDC dc(&dcPeer, ::GetBkColor(dis->hDC));
  AfxDrawItem item{dis->CtlType, dis->CtlID, dis->itemAction, dis->itemState, WndOf(dis->hwndItem), &dc,
                   CRect(dis->rcItem.left, dis->rcItem.top, dis->rcItem.right, dis->rcItem.bottom)};
  LRESULT r = 0;
  BOOL handled = m_dlg->OnWndMsg(WM_DRAWITEM, dis->CtlID, reinterpret_cast<LPARAM>(&item), &r);
  return handled ? TRUE : FALSE;
}

INT_PTR DialogPeer::OnCtlColor(UINT message, HDC hdc, HWND child) {
  DCPeer dcPeer(hdc);
  CDC dc(&dcPeer, ::GetBkColor(hdc));
  AfxCtlColor cc{&dc, WndOf(child), message - WM_CTLCOLORMSGBOX, nullptr};
  LRESULT r = 0;
  if (!m_dlg->OnWndMsg(WM_AFX_CTLCOLOR, 0, reinterpret_cast<LPARAM>(&cc), &r)) return FALSE;
  // The colours the handler left on the HDC stay: the control paints with them.
  return reinterpret_cast<INT_PTR>(cc.hResult);
}

INT_PTR DialogPeer::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  switch (message) {
    case WM_DRAWITEM:
      return OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return OnCtlColor(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CLOSE:
      // The close box and Alt+F4 are the cancel command, as for any dialog.
      if (m_dlg->OnWndMsg(WM_CLOSE, wParam, lParam, &r)) return TRUE;
      m_dlg->OnWndMsg(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0, &r);
      return TRUE;
    case WM_QUERYDRAGICON:
      // One of the messages whose result a dialog procedure returns directly.
      if (!m_dlg->OnWndMsg(message, wParam, lParam, &r)) return FALSE;
      return static_cast<INT_PTR>(r);
    case WM_AFX_CTLCOLOR:
      return FALSE;  // not a system message; never from outside
    default:
      if (!m_dlg->OnWndMsg(message, wParam, lParam, &r)) return FALSE;
      ::SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, r);
      return TRUE;
  }
}

INT_PTR CALLBACK DialogPeer::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* peer = reinterpret_cast<DialogPeer*>(lParam);
    if (!peer) return FALSE;
    peer->m_hwnd = hwnd;
    ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(peer));
    // TRUE: the dialog manager focuses the first tab stop.
    return peer->m_dlg->AttachAndInit(peer);
  }
  DialogPeer* peer = FromHwnd(hwnd);
  if (!peer) return FALSE;
  if (message == WM_DESTROY) {
    // The window goes: unbind every member, then drop the controls' peers.
    peer->m_dlg->DetachAll();
    peer->m_children.clear();
    return FALSE;
  }
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    peer->m_hwnd = nullptr;
    return FALSE;
  }
  if (!peer->m_dlg->GetPeer()) return FALSE;  // detached
  return peer->Dispatch(message, wParam, lParam);
}

}  // namespace afx_win32
