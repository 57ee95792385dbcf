#include "framework/wnd.h"

#include "framework/wnd_peer.h"

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_pPeer ? m_pPeer->Post(message, wParam, lParam) : FALSE;
}
