// The framework's services on Win32: dialogs from the program's resources,
// message boxes, cursors, system colours and metrics, icons.
#include "framework/win32/win32_api.h"

#include <memory>
#include <new>

#include "framework/backend.h"
#include "framework/win32/win32_peers.h"

using afx_win32::DialogPeer;

namespace afx_backend {

namespace {

// The modal loop of a dialog. The system hands out posted messages ahead of
// input and painting, and an engine posts its next notice as soon as the last
// one is taken (a small memory block with no wait does so all the time): a
// loop that takes messages in the system's order would leave clicks and keys
// waiting for ever. Input and painting are taken first here, so the dialog
// keeps answering the user and every notice is still handled, in order.
void RunModalLoop(HWND hwnd, const DialogPeer& peer) {
  MSG msg;
  while (!peer.Ended()) {
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT) &&
        !::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT) &&
        !::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      break;
    }
    if (!::IsDialogMessageW(hwnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

}  // namespace

std::intptr_t RunModalDialog(CDialogEx* dlg) {
  if (!dlg) return -1;
  DialogPeer peer(dlg);
  HWND hwnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dlg->GetTemplateId()), nullptr,
                                   &DialogPeer::DialogProc, reinterpret_cast<LPARAM>(&peer));
  if (!hwnd) {
    if (dlg->GetPeer() == &peer) dlg->DetachAll();
    return -1;
  }
  // A dialog that ended in its initialisation is never run.
  RunModalLoop(hwnd, peer);
  const int result = peer.Ended() ? peer.Result() : -1;
  ::DestroyWindow(hwnd);  // WM_DESTROY detaches the dialog
  if (dlg->GetPeer() == &peer) dlg->DetachAll();
  return static_cast<std::intptr_t>(result);
}

CWndPeer* CreateModelessDialog(CDialogEx* dlg) {
  if (!dlg) return nullptr;
  std::unique_ptr<DialogPeer> peer(new (std::nothrow) DialogPeer(dlg));
  if (!peer) return nullptr;
  HWND hwnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dlg->GetTemplateId()), nullptr,
                                   &DialogPeer::DialogProc, reinterpret_cast<LPARAM>(peer.get()));
  if (!hwnd) {
    if (dlg->GetPeer() == peer.get()) dlg->DetachAll();
    return nullptr;
  }
  return peer.release();
}

void DestroyModelessDialog(CDialogEx* dlg, CWndPeer* peer) {
  auto* p = static_cast<DialogPeer*>(peer);
  if (!p) return;
  if (p->Hwnd()) ::DestroyWindow(p->Hwnd());  // WM_DESTROY detaches the dialog
  if (dlg && dlg->GetPeer() == p) dlg->DetachAll();
  delete p;
}

int MessageBox(const CString& text, const CString& caption, UINT type) {
  // A box that names no icon shows the warning icon.
  if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
  return ::MessageBoxW(::GetActiveWindow(), text.GetString(), caption.GetString(), type);
}

void SetWaitCursor(bool on) { ::SetCursor(::LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW)); }

COLORREF SysColor(int index) { return ::GetSysColor(index); }

int SystemMetrics(int index) { return ::GetSystemMetrics(index); }

HICON LoadIcon(UINT id) { return ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)); }

BOOL InitCommonControls(DWORD icc) {
  INITCOMMONCONTROLSEX init{8, icc};
  return ::InitCommonControlsEx(&init);
}

CString ExecutableBaseName() {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return CString();
  std::wstring s(path, n);
  size_t slash = s.find_last_of(L"\\/");
  if (slash != std::wstring::npos) s.erase(0, slash + 1);
  size_t dot = s.find_last_of(L'.');
  if (dot != std::wstring::npos && dot > 0) s.erase(dot);
  return CString(s);
}

}  // namespace afx_backend
