/*
 * Forwards drawing calls to the backend peer, while the context itself remembers the background
 * colour, pen and brush so that each setter can hand back the previous value for the caller to
 * restore. Without a peer the setters still update that state, but the drawing calls return FALSE.
 */
#include "framework/dc.h"

#include "framework/backend.h"
#include "framework/wnd.h"
#include "framework/wnd_peer.h"

COLORREF CDC::SetBkColor(COLORREF color) {
  COLORREF previous = m_bkColor;
  m_bkColor = color;
  if (m_pPeer) m_pPeer->SetBkColor(color);
  return previous;
}

BOOL CDC::ExtTextOut(int x, int y, UINT nOptions, const CRect* lpRect, LPCTSTR text, UINT nCount, int*) {
  if (!m_pPeer) return FALSE;
  m_pPeer->ExtTextOut(x, y, nOptions, lpRect, text ? text : L"", static_cast<int>(nCount));
  return TRUE;
}

CPen* CDC::SelectObject(CPen* pen) {
  CPen* previous = m_pPen;
  m_pPen = pen;
  if (m_pPeer) m_pPeer->UsePen(pen);
  return previous;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* previous = m_pBrush;
  m_pBrush = brush;
  if (m_pPeer) m_pPeer->UseBrush(brush);
  return previous;
}

BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
  if (!m_pPeer) return FALSE;
  m_pPeer->Ellipse(x1, y1, x2, y2);
  return TRUE;
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  if (!m_pPeer) return FALSE;
  m_pPeer->DrawIcon(x, y, icon);
  return TRUE;
}

WPARAM CDC::GetSafeHdc() const { return m_pPeer ? m_pPeer->Handle() : 0; }

CPaintDC::CPaintDC(CWnd* wnd) : CDC(wnd && wnd->GetPeer() ? wnd->GetPeer()->BeginPaint() : nullptr) {}

// Releases the peer obtained from BeginPaint, because the base destructor leaves m_pPeer alone;
// with no window the pointer is null and delete does nothing.
CPaintDC::~CPaintDC() { delete m_pPeer; }

COLORREF AfxGetSysColor(int nIndex) { return afx_backend::SysColor(nIndex); }
int AfxGetSystemMetrics(int nIndex) { return afx_backend::SystemMetrics(nIndex); }
