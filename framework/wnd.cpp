/*
 * Forwards window operations to the attached peer and routes messages to handlers through chained
 * message maps. Without a peer, window operations do nothing and queries give zero, null or empty
 * values. A sent message is first looked up in the maps, from GetMessageMap() towards the base; if
 * no entry matches, the peer's default handling takes it. While a handler runs, m_current holds
 * its message so that Default() can pass it on to the peer.
 */
#include "framework/wnd.h"

#include "framework/dc.h"
#include "framework/wnd_peer.h"

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};
const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", &CObject::classCObject};
const CRuntimeClass CWnd::classCWnd = {"CWnd", &CCmdTarget::classCCmdTarget};

namespace {
// OnWndMsg stops at a null pfn, so a table of entries must end with one.
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, nullptr}};
const AFX_MSGMAP* NoBaseMap() { return nullptr; }
const AFX_MSGMAP kWndMap = {&NoBaseMap, kNoEntries};
}  // namespace

CWnd::~CWnd() {
  // The peer may have been given another owner since, so the link is cleared only if it still
  // points here.
  if (m_pPeer && m_pPeer->Owner() == this) m_pPeer->SetOwner(nullptr);
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() { return &kWndMap; }
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_pPeer ? m_pPeer->Post(message, wParam, lParam) : FALSE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return m_pPeer ? m_pPeer->DefaultHandling(message, wParam, lParam) : 0;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap()) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      if (e->nMessage != message) continue;
      // A command must match in control id (low word) and notification code (high word): the
      // dialog's close box sends IDCANCEL with BN_CLICKED, so only an entry with id 2 and code 0
      // takes it.
      if (message == WM_COMMAND && (e->nID != LOWORD(wParam) || e->nCode != HIWORD(wParam))) continue;
      // Handlers may send messages of their own (a redraw asks for WM_DRAWITEM),
      // so the message that Default() refers to is saved around each call.
      const CurrentMessage saved = m_current;
      m_current = {message, wParam, lParam};
      LRESULT r = e->pfn(this, wParam, lParam);
      m_current = saved;
      // The handler's result travels apart from the return value: a handler that returns 0 has
      // still handled the message and ends the search.
      if (pResult) *pResult = r;
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CWnd::Default() {
  return m_pPeer ? m_pPeer->DefaultHandling(m_current.message, m_current.wParam, m_current.lParam) : 0;
}

// The arguments go unused because Default() resends the message in m_current, whose lParam still
// carries the colour record.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }

void CWnd::SetWindowText(LPCTSTR text) {
  if (m_pPeer) m_pPeer->SetText(CString(text));
}
void CWnd::GetWindowText(CString& text) const { text = m_pPeer ? m_pPeer->GetText() : CString(); }
int CWnd::GetWindowTextLength() const { return m_pPeer ? m_pPeer->GetText().GetLength() : 0; }
BOOL CWnd::EnableWindow(BOOL enable) {
  if (!m_pPeer) return FALSE;
  // Read before the change, since the caller gets the former state: enabling a disabled window
  // returns TRUE.
  BOOL wasDisabled = m_pPeer->IsEnabled() ? FALSE : TRUE;
  m_pPeer->Enable(enable != FALSE);
  return wasDisabled;
}
BOOL CWnd::IsWindowEnabled() const { return m_pPeer && m_pPeer->IsEnabled() ? TRUE : FALSE; }
BOOL CWnd::ShowWindow(int nCmdShow) {
  if (!m_pPeer) return FALSE;
  BOOL wasVisible = m_pPeer->IsVisible() ? TRUE : FALSE;
  m_pPeer->Show(nCmdShow != SW_HIDE);
  return wasVisible;
}
BOOL CWnd::IsWindowVisible() const { return m_pPeer && m_pPeer->IsVisible() ? TRUE : FALSE; }
BOOL CWnd::IsIconic() const { return m_pPeer && m_pPeer->IsMinimized() ? TRUE : FALSE; }
void CWnd::GetClientRect(CRect* rect) const { *rect = m_pPeer ? m_pPeer->ClientRect() : CRect(); }
BOOL CWnd::RedrawWindow(const CRect*, CRgn*, UINT flags) {
  if (!m_pPeer) return FALSE;
  m_pPeer->Redraw(flags);
  return TRUE;
}
void CWnd::Invalidate(BOOL erase) {
  if (m_pPeer) m_pPeer->Redraw(RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}
int CWnd::GetDlgCtrlID() const { return m_pPeer ? m_pPeer->ControlId() : 0; }
CWnd* CWnd::GetParent() const {
  CWndPeer* p = m_pPeer ? m_pPeer->ParentPeer() : nullptr;
  return p ? p->Owner() : nullptr;
}
CWnd* CWnd::GetDlgItem(int nID) const {
  CWndPeer* c = m_pPeer ? m_pPeer->Child(nID) : nullptr;
  // Null means either no such control or one with no object bound to it.
  return c ? c->Owner() : nullptr;
}
CWnd* CWnd::SetFocus() {
  CWnd* prev = m_pPeer && m_pPeer->ParentPeer() ? GetParent()->GetFocus() : nullptr;
  if (m_pPeer) m_pPeer->Focus();
  return prev;
}
CWnd* CWnd::GetFocus() const {
  CWndPeer* f = m_pPeer ? m_pPeer->FocusedChild() : nullptr;
  return f ? f->Owner() : nullptr;
}
HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) { return m_pPeer ? m_pPeer->SetIcon(icon, bigIcon != FALSE) : nullptr; }
