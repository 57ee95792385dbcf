// What a GUI backend (framework/win32, framework/qt) provides to the
// framework core. Exactly one backend is linked into a program.
#pragma once
#include "framework/cstring.h"
#include "framework/types.h"

class CDialogEx;
class CWinApp;
class CWndPeer;

namespace afx_backend {

// Creates dialog `dlg` from its template (dlg->GetTemplateId()), calls
// dlg->AttachAndInit(peer) once every control exists, runs it modally until
// EndModal, calls dlg->DetachAll() as the window goes and returns the result.
// -1 when the window cannot be created.
std::intptr_t RunModalDialog(CDialogEx* dlg);
// The same without a modal loop; the window lives until DestroyModelessDialog.
CWndPeer* CreateModelessDialog(CDialogEx* dlg);
void DestroyModelessDialog(CDialogEx* dlg, CWndPeer* peer);

int MessageBox(const CString& text, const CString& caption, UINT type);
void SetWaitCursor(bool on);
COLORREF SysColor(int index);
int SystemMetrics(int index);
// The program's icon `id`, shared (never destroyed); null when there is none.
// Windows: icon group `id` of the executable's resources. Qt: the images the
// program builds in under the resource folder :/icons/<id>/, one per size.
HICON LoadIcon(UINT id);
BOOL InitCommonControls(DWORD icc);
// The running executable's file name without folder and extension.
CString ExecutableBaseName();

}  // namespace afx_backend
