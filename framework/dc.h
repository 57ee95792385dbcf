// Drawing: CDC (a drawing context), CPen, CBrush, CPaintDC, and the system
// colours and metrics.
#pragma once
#include "framework/types.h"

class CWnd;
class CDC;

class CPen {
 public:
  CPen(int nPenStyle, int nWidth, COLORREF color) : m_nStyle(nPenStyle), m_nWidth(nWidth), m_color(color) {}
  int m_nStyle;
  int m_nWidth;
  COLORREF m_color;
};

class CBrush {
 public:
  explicit CBrush(COLORREF color) : m_color(color) {}
  COLORREF m_color;
};

// The backend's drawing surface under a CDC.
class CDCPeer {
 public:
  virtual ~CDCPeer() = default;
  virtual void SetBkColor(COLORREF color) = 0;
  // Fills `rect` with the background colour (ETO_OPAQUE) and draws `text`.
  virtual void ExtTextOut(int x, int y, UINT options, const CRect* rect, const wchar_t* text, int count) = 0;
  // Pen and brush to draw with from now on (null: the context's own defaults).
  virtual void UsePen(const CPen* pen) = 0;
  virtual void UseBrush(const CBrush* brush) = 0;
  // Ellipse inside (left, top)-(right, bottom), right and bottom exclusive.
  virtual void Ellipse(int left, int top, int right, int bottom) = 0;
  virtual void DrawIcon(int x, int y, HICON icon) = 0;
  // An opaque value for the backend (the HDC on Windows).
  virtual WPARAM Handle() const = 0;
};

// A drawing context. It keeps the selected pen and brush and the background
// colour, so drawing code can put back what it found.
class CDC {
 public:
  explicit CDC(CDCPeer* peer = nullptr, COLORREF initialBk = RGB(255, 255, 255))
      : m_pPeer(peer), m_bkColor(initialBk) {}
  virtual ~CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  COLORREF SetBkColor(COLORREF color);  // returns the previous colour
  COLORREF GetBkColor() const { return m_bkColor; }
  BOOL ExtTextOut(int x, int y, UINT nOptions, const CRect* lpRect, LPCTSTR text, UINT nCount, int* lpDxWidths = nullptr);
  CPen* SelectObject(CPen* pen);        // returns the previous pen (null: the default)
  CBrush* SelectObject(CBrush* brush);  // returns the previous brush (null: the default)
  CPen* GetCurrentPen() const { return m_pPen; }
  CBrush* GetCurrentBrush() const { return m_pBrush; }
  BOOL Ellipse(int x1, int y1, int x2, int y2);
  BOOL DrawIcon(int x, int y, HICON icon);
  WPARAM GetSafeHdc() const;
  CDCPeer* GetPeer() const { return m_pPeer; }

 protected:
  CDCPeer* m_pPeer;
  COLORREF m_bkColor;
  CPen* m_pPen = nullptr;
  CBrush* m_pBrush = nullptr;
};

// Paint context of a window for the length of a WM_PAINT handler.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
};

// The owner-draw request of a control (the WM_DRAWITEM record).
struct AfxDrawItem {
  UINT CtlType;
  UINT CtlID;
  UINT itemAction;
  UINT itemState;
  CWnd* pItem;  // the control being drawn
  CDC* pDC;
  CRect rcItem;
};

// The system colour scheme (COLOR_BTNFACE ...) and metrics (SM_CXICON ...).
COLORREF AfxGetSysColor(int nIndex);
int AfxGetSystemMetrics(int nIndex);
