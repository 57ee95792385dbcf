// CWndPeer: what a GUI backend provides for one window. Framework classes
// forward to it; it is the only place that knows the toolkit.
#pragma once
#include "framework/types.h"

class CWndPeer {
 public:
  virtual ~CWndPeer() = default;
  // Queue a message for the window's thread without blocking; any thread.
  virtual BOOL Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
