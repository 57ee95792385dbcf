#include "ui/app.h"

#include "ui/quorlin_dialog.h"
#include "ui/startup.h"

const CQuorlinApp::CommandEntry CQuorlinApp::s_commands[] = {
    {ID_HELP, &CWinApp::OnHelp},
    {0, nullptr},
};

BOOL CQuorlinApp::OnCmdMsg(UINT nID) {
  for (const CommandEntry* e = s_commands; e->pfn; ++e) {
    if (e->nID != nID) continue;
    (this->*(e->pfn))();
    return TRUE;
  }
  return FALSE;
}

// The application object; the framework's entry point runs its InitInstance.
CQuorlinApp theApp;

BOOL CQuorlinApp::InitInstance() {
  AfxInitCommonControlsEx(ICC_WIN95_CLASSES);
  CWinApp::InitInstance();

  // Where the system did not grant the rights at start (Linux), get them or
  // explain how; kRestarted: the rights copy of the program has run instead.
  if (EnsureAdministratorRights() == StartupRights::kRestarted) return FALSE;

  CQuorlinDialog dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // The dialog has stopped every tester on its way out.
  m_pMainWnd = nullptr;
  return FALSE;
}
