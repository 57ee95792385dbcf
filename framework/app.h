// CWinApp (the one application object), message boxes, the wait cursor, the
// common controls and icons.
#pragma once
#include <functional>

#include "framework/cstring.h"
#include "framework/wnd.h"

class CWinApp : public CCmdTarget {
 public:
  // Registers itself as the application object; at most one exists.
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance();
  // Application name: the given one, else the executable's name without its
  // extension. Caption of every message box.
  LPCTSTR m_pszAppName = nullptr;
  CWnd* m_pMainWnd = nullptr;
  HICON LoadIcon(UINT nIDResource) const;
  void OnHelp();

  // Test seam: when set, AfxMessageBox hands the text here instead of showing
  // a box, and returns what the hook returns.
  std::function<int(const CString& text, UINT type)> m_messageBoxHook;

 private:
  CString m_appName;
};

CWinApp* AfxGetApp();
// Modal message box with the application name as caption; MB_OK shows an OK
// button and the warning icon. Returns the button pressed (IDOK).
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// Registers the common control classes (Windows); nothing elsewhere.
BOOL AfxInitCommonControlsEx(DWORD dwICC);

// Shows the wait cursor for its lifetime.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// The program's entry: runs the application object's InitInstance (the
// backend's main/WinMain calls it).
int AfxWinMain(int argc, char** argv);
