// The real dialog, created modeless, with chosen system facts, a tester
// factory that records and steers the starts, message boxes captured, and
// the lamps' owner-draw requests counted.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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

// A CPU tester whose objects are counted, so a test can tell that the panel
// destroyed the one it gave up on.
class CountedCpuTester : public CCPUTester {
 public:
  explicit CountedCpuTester(int* live) : m_pLive(live) { ++*m_pLive; }
  ~CountedCpuTester() override { --*m_pLive; }

 private:
  int* m_pLive;
};

// Refuses one kind of creation of a CPU run, as the system would.
class RefuseCpuCreation : public CpuCreationHook {
 public:
  explicit RefuseCpuCreation(CpuCreation what) : m_what(what) {}
  bool Allow(CpuCreation what, int) override { return what != m_what; }

 private:
  CpuCreation m_what;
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
  // Null when `noCpuTester` (no memory for the object), else a counted
  // tester with `cpuHook` set.
  CCPUTester* NewCpuTester() override {
    if (noCpuTester) return nullptr;
    auto* tester = new (std::nothrow) CountedCpuTester(&liveCpuTesters);
    if (tester) tester->SetCreationHook(cpuHook);
    return tester;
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
  bool noCpuTester = false;
  CpuCreationHook* cpuHook = nullptr;  // not owned
  int liveCpuTesters = 0;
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
      // A real box runs a loop of its own, which delivers what is queued.
      if (pumpInBoxes) afx_test::Pump(50);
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
  // The colour a lamp state is drawn in.
  static COLORREF FillOf(int state) {
    if (state == kIndicatorActive) return RGB(0, 255, 0);
    if (state == kIndicatorPaused) return RGB(255, 240, 0);
    return AfxGetSysColor(COLOR_BTNSHADOW);
  }
  // The centre of lamp `id` as it was last painted (not as its state says).
  bool LampPainted(int id, COLORREF* colour) {
    afx_test::Picture picture;
    if (!afx_test::GrabPicture(dlg.GetDlgItem(id), &picture) || picture.width < 3 ||
        picture.height < 3)
      return false;
    *colour = picture.At(picture.width / 2, picture.height / 2);
    return true;
  }
  // Pumps until lamp `id` shows `state` on the screen; false (with what it
  // shows) when it does not within the time.
  ::testing::AssertionResult LampShows(int id, int state, int timeoutMs = 3000) {
    COLORREF shown = 0;
    bool grabbed = false;
    PumpUntil([&] { return (grabbed = LampPainted(id, &shown)) && shown == FillOf(state); },
              timeoutMs);
    if (!grabbed) return ::testing::AssertionFailure() << "lamp " << id << " cannot be read";
    if (shown == FillOf(state)) return ::testing::AssertionSuccess();
    std::ostringstream what;
    what << "lamp " << id << " shows 0x" << std::hex << shown << ", state " << std::dec << state
         << " is 0x" << std::hex << FillOf(state);
    return ::testing::AssertionFailure() << what.str();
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
  // Stop and Start of a running panel pressed with nothing delivered in
  // between: the stopped run's notice is still queued when Start is taken.
  void StopAndStartAtOnce(int start) {
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(start, BN_CLICKED), 0);
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(start, BN_CLICKED), 0);
  }
  // The panel of button `start`, set up to run with its lamp `lamp` at `on`,
  // is started, then stopped and started again at once. A stopped notice
  // that reaches the dialog after the new run has started (as late as a
  // queue that takes input first can make it) belongs to the run before and
  // leaves the new run's lamp on; the new run's own still puts it out.
  // `newRunShown`, where given, tells when the new run has published the
  // state of `on` itself (a lamp still at `on` from the run before would not
  // tell that).
  void ExpectLateStoppedNoticeLeavesTheNewRunsLampOn(int start, int lamp, int on, UINT update,
                                                     const std::function<bool()>& newRunShown = {}) {
    Click(start);
    ASSERT_TRUE(PumpUntil([&] { return Lamp(lamp) == on; }));
    StopAndStartAtOnce(start);
    ASSERT_EQ(Text(start), CString(L"Stop"));
    if (newRunShown) {
      ASSERT_TRUE(PumpUntil(newRunShown));
    }
    ASSERT_TRUE(PumpUntil([&] { return Lamp(lamp) == on; }));
    afx_test::Pump(50);
    ASSERT_EQ(Lamp(lamp), on);
    dlg.PostMessage(update, kStoppedNotice, 0);
    afx_test::Pump(100);
    EXPECT_EQ(Lamp(lamp), on);
    EXPECT_TRUE(LampShows(lamp, on));
    Click(start);
    EXPECT_TRUE(PumpUntil([&] { return Lamp(lamp) == kIndicatorOff; }));
    EXPECT_TRUE(LampShows(lamp, kIndicatorOff));
    EXPECT_TRUE(boxes.empty());
  }
  // The panel of button `start`, set up to run with its lamp `lamp` at `on`,
  // is started; `refuse` then makes its next start fail with the box
  // `reason`. Stop and that Start at once: the stopped run's notice,
  // delivered while the failure's box is up, still puts the lamp out.
  void ExpectFailedStartRightAfterAStopPutsTheLampOut(int start, int lamp, int on,
                                                      const std::function<void()>& refuse,
                                                      const char* reason) {
    Click(start);
    ASSERT_TRUE(PumpUntil([&] { return Lamp(lamp) == on; }));
    refuse();
    pumpInBoxes = true;
    StopAndStartAtOnce(start);  // the Start refused
    EXPECT_EQ(boxes, std::vector<std::string>{reason});
    EXPECT_EQ(Lamp(lamp), kIndicatorOff);
    EXPECT_TRUE(LampShows(lamp, kIndicatorOff));
    EXPECT_EQ(Text(start), CString(L"Start"));
  }

  FakeSystemFacts facts;
  RecordingTesterFactory factory;
  CountingDialog dlg;
  bool open = false;
  std::vector<std::string> boxes;  // texts of the message boxes, in order
  bool pumpInBoxes = false;
};
