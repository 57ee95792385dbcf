// Drawing contexts over an HDC: real GDI pens and brushes made from the
// framework's CPen/CBrush, selected while in use.
#include "framework/win32/win32_api.h"

#include "framework/win32/win32_peers.h"

namespace afx_win32 {

void DCPeer::SetBkColor(COLORREF color) { ::SetBkColor(m_hdc, color); }

void DCPeer::ExtTextOut(int x, int y, UINT options, const CRect* rect, const wchar_t* text, int count) {
  RECT r{};
  if (rect) r = RECT{rect->left, rect->top, rect->right, rect->bottom};
  ::ExtTextOutW(m_hdc, x, y, options, rect ? &r : nullptr, text, static_cast<UINT>(count), nullptr);
}

void DCPeer::UsePen(const CPen* pen) {
  HPEN ours = m_pen;
  if (pen) {
    HPEN made = ::CreatePen(pen->m_nStyle, pen->m_nWidth, pen->m_color);
    if (!made) return;
    HGDIOBJ replaced = ::SelectObject(m_hdc, made);
    if (!m_savedPen) m_savedPen = replaced;  // the HDC's own, kept for the end
    m_pen = made;
  } else {
    if (m_savedPen) ::SelectObject(m_hdc, m_savedPen);
    m_savedPen = nullptr;
    m_pen = nullptr;
  }
  if (ours) ::DeleteObject(ours);  // no longer selected
}

void DCPeer::UseBrush(const CBrush* brush) {
  HBRUSH ours = m_brush;
  if (brush) {
    HBRUSH made = ::CreateSolidBrush(brush->m_color);
    if (!made) return;
    HGDIOBJ replaced = ::SelectObject(m_hdc, made);
    if (!m_savedBrush) m_savedBrush = replaced;
    m_brush = made;
  } else {
    if (m_savedBrush) ::SelectObject(m_hdc, m_savedBrush);
    m_savedBrush = nullptr;
    m_brush = nullptr;
  }
  if (ours) ::DeleteObject(ours);
}

void DCPeer::Ellipse(int left, int top, int right, int bottom) { ::Ellipse(m_hdc, left, top, right, bottom); }

void DCPeer::DrawIcon(int x, int y, HICON icon) { ::DrawIcon(m_hdc, x, y, icon); }

void DCPeer::Release() {
  UsePen(nullptr);
  UseBrush(nullptr);
}

PaintDCPeer::PaintDCPeer(HWND hwnd) : DCPeer(nullptr), m_hwnd(hwnd), m_ps{} {
  m_hdc = ::BeginPaint(hwnd, &m_ps);
}

PaintDCPeer::~PaintDCPeer() {
  Release();  // our objects out of the HDC before it goes
  ::EndPaint(m_hwnd, &m_ps);
}

}  // namespace afx_win32
