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

  // The application's commands (its one entry: ID_HELP, the framework's help
  // handler). The framework's message maps belong to windows, so the
  // application keeps this small table of its own. TRUE when `nID` was handled.
  BOOL OnCmdMsg(UINT nID);

 private:
  struct CommandEntry {
    UINT nID;
    void (CWinApp::*pfn)();
  };
  static const CommandEntry s_commands[];
};
