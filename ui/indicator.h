// CQRLIndicator: the dialog's status lamp, a filled ellipse on an owner-drawn
// static control. The owner writes m_nState and redraws the lamp; the dialog
// hands each owner-draw request to DrawItem.
#pragma once
#include <cstdint>

#include "framework/dc.h"
#include "framework/wnd.h"

// What a lamp shows; the memory state and the CPU phase use the same numbers.
enum IndicatorState : std::int32_t {
  kIndicatorOff = 0,     // system colour COLOR_BTNSHADOW
  kIndicatorActive = 1,  // green
  kIndicatorPaused = 2,  // yellow
};

inline constexpr COLORREF kIndicatorActiveColor = 0x0000FF00;  // RGB(0, 255, 0)
inline constexpr COLORREF kIndicatorPausedColor = 0x0000F0FF;  // RGB(255, 240, 0)

class CQRLIndicator : public CWnd {
  DECLARE_DYNAMIC(CQRLIndicator)

 public:
  CQRLIndicator() = default;
  ~CQRLIndicator() override = default;

  // Paints the lamp into the request's context, sized from the lamp's own
  // client rectangle; the context is left as found.
  void DrawItem(AfxDrawItem* pDrawItem);

  std::int32_t m_nState = kIndicatorOff;  // an IndicatorState value

  DECLARE_MESSAGE_MAP()
};
