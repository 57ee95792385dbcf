// CQuorlinApp: the one application object. It prepares the common controls,
// runs the main dialog modally as the main window and lets the process end
// as soon as the dialog has closed.
#pragma once
#include "framework/app.h"

class CQuorlinApp : public CWinApp {
 public:
  CQuorlinApp() = default;
  ~CQuorlinApp() override = default;
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};
