// The application object of the dialog tests: message boxes are recorded,
// never shown, so no test waits on a modal box.
#pragma once
#include <vector>

#include "framework/app.h"

class UiTestApp : public CWinApp {
 public:
  UiTestApp() : CWinApp(L"Quorlin") {
    m_messageBoxHook = [this](const CString& text, UINT) {
      messages.push_back(text);
      return IDOK;
    };
  }
  static UiTestApp* Get() { return static_cast<UiTestApp*>(AfxGetApp()); }
  std::vector<CString> messages;
};
