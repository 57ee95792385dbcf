// The real dialog, created modeless, with chosen system facts, a tester
// factory that records and steers the starts, message boxes captured, and
// the lamps' owner-draw requests counted.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/controls.h"
#include "framework/testing.h"
#include "support/fake_volume.h"
#include "ui/quorlin_dialog.h"
#include "ui/resource.h"

// Chosen answers instead of the machine's.
class FakeSystemFacts : public SystemFacts {
 public:
  bool AvailablePhysicalMemory(std::uint64_t* pages, std::uint64_t* pageSize) override {
    if (!memoryKnown) return false;
    *pages = freeMB * 256;  // pages of 4096 bytes
    *pageSize = 4096;
    return true;
  }
  bool ProcessorCount(int* count) override {
    if (!processorsKnown) return false;
    *count = processors;
    return true;
  }
  std::vector<std::wstring> ListDrives() override { return drives; }
  bool IsFixedDrive(const std::wstring& drive) override { return fixed.count(drive) != 0; }
  bool SetSystemAwake(bool) override { return true; }  // leave the machine's power alone

  bool memoryKnown = true;
  std::uint64_t freeMB = 1000;
  bool processorsKnown = true;
  int processors = 4;
  std::vector<std::wstring> drives;
  std::set<std::wstring> fixed;
};

// Real testers, with the sizes the memory panel tries recorded. Sizes above
// `acceptAtOrBelowMB` are refused as the engine refuses a block it cannot
// lock, without committing anything; an accepted size starts the engine with
// `realSizeMB` when that is set (so a test can accept a figure too big to
// lock for real).
class RecordingTesterFactory : public TesterFactory {
 public:
  CMemoryTester* NewMemoryTester() override {
    CMemoryTester* tester = TesterFactory::NewMemoryTester();
    if (tester) tester->SetHooksForTest(memoryHooks);
    return tester;
  }
  bool StartMemoryTester(CMemoryTester& tester, int sizeMB, double waitSec, int priority,
                         CWnd* notify, CString& error) override {
    triedSizes.push_back(sizeMB);
    if (sizeMB > acceptAtOrBelowMB) {
      error = L"Insufficient memory.";
      return false;
    }
    return TesterFactory::StartMemoryTester(tester, realSizeMB ? realSizeMB : sizeMB, waitSec,
                                            priority, notify, error);
  }
  CDiskTester* NewDiskTester(int slot) override {
    CDiskTester* tester = TesterFactory::NewDiskTester(slot);
    if (tester && volumes) {
      DiskTesterHooks hooks;
      hooks.volumes = volumes;
      tester->SetHooksForTest(hooks);
    }
    return tester;
  }

  std::vector<int> triedSizes;
  int acceptAtOrBelowMB = INT_MAX;
  int realSizeMB = 0;
  MemoryTesterHooks memoryHooks;
  FakeVolumeProvider* volumes = nullptr;  // null: the system's volumes
};

// Counts the owner-draw requests per control on their way to the handlers.
class CountingDialog : public CQuorlinDialog {
 public:
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
    if (message == WM_DRAWITEM) ++draws[static_cast<int>(wParam)];
    return CQuorlinDialog::OnWndMsg(message, wParam, lParam, pResult);
  }
  std::map<int, int> draws;
};

// A list view over a drop-down list that has no member of its own.
class ListOf : public CComboBox {
 public:
  explicit ListOf(CWnd* wnd) { SetPeer(wnd ? wnd->GetPeer() : nullptr); }
  ~ListOf() override { SetPeer(nullptr); }
};

// Opens the dialog; ends the test as skipped where it cannot be created.
#define OPEN_DIALOG_OR_SKIP() \
  do {                        \
    Open();                   \
    if (IsSkipped()) return;  \
  } while (0)

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() {
    for (wchar_t c = L'A'; c <= L'Z'; ++c) facts.drives.push_back(std::wstring(1, c) + L":");
  }
  void SetUp() override {
    AfxGetApp()->m_messageBoxHook = [this](const CString& text, UINT) {
      boxes.push_back(text.ToUtf8());
      return 1;  // IDOK
    };
  }
  void TearDown() override {
    CloseDialog();
    AfxGetApp()->m_messageBoxHook = nullptr;
  }

  // Opens the dialog with the facts and factory as they are now.
  void Open() {
    dlg.SetSystemFactsForTest(&facts);
    dlg.SetTesterFactoryForTest(&factory);
    if (!dlg.CreateModeless()) GTEST_SKIP() << "the dialog cannot be created (no display?)";
    open = true;
    afx_test::Pump();
  }
  // As the close box does: every tester stopped, then the window goes.
  void CloseDialog() {
    if (!open) return;
    open = false;
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    dlg.DestroyModeless();
    afx_test::Pump();
  }

  CString Text(int id) {
    CString text;
    if (CWnd* w = dlg.GetDlgItem(id)) w->GetWindowText(text);
    return text;
  }
  std::string Utf8(int id) { return Text(id).ToUtf8(); }
  bool Enabled(int id) {
    CWnd* w = dlg.GetDlgItem(id);
    return w && w->IsWindowEnabled();
  }
  int Lamp(int id) {
    CWnd* w = dlg.GetDlgItem(id);
    if (!w || !w->IsKindOf(RUNTIME_CLASS(CQRLIndicator))) return -1;
    return static_cast<CQRLIndicator*>(w)->m_nState;
  }
  int Selection(int id) { return ListOf(dlg.GetDlgItem(id)).GetCurSel(); }
  std::string SelectedText(int id) {
    ListOf list(dlg.GetDlgItem(id));
    CString text;
    const int row = list.GetCurSel();
    if (row >= 0) list.GetLBText(row, text);
    return text.ToUtf8();
  }
  void Click(int id) { afx_test::Click(&dlg, id); }
  void Type(int id, const wchar_t* text) { afx_test::TypeText(&dlg, id, CString(text)); }
  void Pick(int id, int row) { afx_test::PickRow(&dlg, id, row); }
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return afx_test::PumpUntil(done, timeoutMs);
  }

  FakeSystemFacts facts;
  RecordingTesterFactory factory;
  CountingDialog dlg;
  bool open = false;
  std::vector<std::string> boxes;  // texts of the message boxes, in order
};
