#include "ui/indicator.h"

IMPLEMENT_DYNAMIC(CQRLIndicator, CWnd)

BEGIN_MESSAGE_MAP(CQRLIndicator, CWnd)
END_MESSAGE_MAP()

void CQRLIndicator::DrawItem(AfxDrawItem* pDrawItem) {
  CDC* pDC = pDrawItem->pDC;

  COLORREF fill = AfxGetSysColor(COLOR_BTNSHADOW);
  if (m_nState == kIndicatorActive) fill = kIndicatorActiveColor;
  if (m_nState == kIndicatorPaused) fill = kIndicatorPausedColor;

  // The lamp's own window, not the request's rectangle, gives the size.
  CRect rect;
  GetClientRect(&rect);
  const std::int32_t cx = (rect.left + rect.right) / 2;
  const std::int32_t cy = (rect.top + rect.bottom) / 2;
  const std::int32_t rx = (rect.right - rect.left) / 3;
  const std::int32_t ry = (rect.bottom - rect.top) / 3;

  const COLORREF oldBk = pDC->SetBkColor(AfxGetSysColor(COLOR_BTNFACE));
  pDC->ExtTextOut(rect.left, rect.top, ETO_OPAQUE, &rect, L"", 0, nullptr);

  CPen pen(PS_SOLID, 1, AfxGetSysColor(COLOR_BTNTEXT));
  CBrush brush(fill);
  CPen* oldPen = pDC->SelectObject(&pen);
  CBrush* oldBrush = pDC->SelectObject(&brush);
  pDC->Ellipse(cx - rx, cy - ry, cx + rx, cy + ry);
  pDC->SelectObject(oldBrush);
  pDC->SelectObject(oldPen);
  pDC->SetBkColor(oldBk);
  // The brush and the pen go with this scope, after they are deselected.
}
