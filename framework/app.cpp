/*
 * Keeps one pointer to the application object, set by the constructor, and serves message boxes,
 * icons and the wait cursor by forwarding to the backend. AfxWinMain needs that object to be
 * constructed beforehand and returns 1 without it.
 */
#include "framework/app.h"

#include "framework/backend.h"

namespace {
// The one application object of the process (constructed statically).
CWinApp* g_pApp = nullptr;
}  // namespace

CWinApp::CWinApp(LPCTSTR lpszAppName) {
  if (lpszAppName) m_appName = lpszAppName;
  g_pApp = this;
}

CWinApp::~CWinApp() {
  // Clears the pointer only if it still refers to this object, so a later registration survives.
  if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() {
  if (m_appName.IsEmpty()) m_appName = afx_backend::ExecutableBaseName();
  // Points into m_appName's own buffer, so changing m_appName afterwards would leave this pointer
  // stale.
  m_pszAppName = m_appName.GetString();
  return TRUE;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const { return afx_backend::LoadIcon(nIDResource); }

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return g_pApp; }

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT) {
  CWinApp* app = AfxGetApp();
  CString text(lpszText);
  if (app && app->m_messageBoxHook) return app->m_messageBoxHook(text, nType);
  CString caption = app && app->m_pszAppName ? CString(app->m_pszAppName) : afx_backend::ExecutableBaseName();
  return afx_backend::MessageBox(text, caption, nType);
}

BOOL AfxInitCommonControlsEx(DWORD dwICC) { return afx_backend::InitCommonControls(dwICC); }

CWaitCursor::CWaitCursor() { afx_backend::SetWaitCursor(true); }
CWaitCursor::~CWaitCursor() { afx_backend::SetWaitCursor(false); }

int AfxWinMain(int, char**) {
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  app->InitInstance();
  return 0;
}
