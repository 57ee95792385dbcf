// The main dialog on the real backend (Qt offscreen, or Win32 under Wine):
// what it shows when it opens, Enter and Esc and the close box, and the order
// in which closing stops running testers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/dialog_template.h"
#include "framework/testing.h"
#include "framework/wnd_peer.h"
#include "platform/volume.h"
#include "tests/ui_test_app.h"
#include "ui/quorlin_dialog.h"

namespace {

std::vector<std::wstring> Letters() {
  std::vector<std::wstring> out;
  for (wchar_t c = L'A'; c <= L'Z'; ++c) out.push_back(std::wstring(1, c) + L":");
  return out;
}

class FakeFacts : public SystemFacts {
 public:
  bool AvailablePhysicalMemory(std::uint64_t* pages, std::uint64_t* pageSize) override {
    *pages = 2560;
    *pageSize = 4096;  // 10 MB: the automatic size would be negative
    return true;
  }
  bool ProcessorCount(int* count) override {
    *count = processors;
    return processorsKnown;
  }
  std::vector<std::wstring> ListDrives() override { return drives; }
  bool IsFixedDrive(const std::wstring& drive) override {
    for (const std::wstring& f : fixed)
      if (f == drive) return true;
    return false;
  }
  bool DriveSize(const std::wstring& drive, std::uint64_t* bytes) override {
    auto s = sizes.find(drive);
    if (s == sizes.end()) return false;
    *bytes = s->second;
    return true;
  }
  bool SetSystemAwake(bool required) override {
    awake.push_back(required);
    return true;
  }

  int processors = 4;
  bool processorsKnown = true;
  std::vector<std::wstring> drives = Letters();
  std::vector<std::wstring> fixed = {L"C:", L"D:"};
  std::map<std::wstring, std::uint64_t> sizes;  // none known
  std::vector<bool> awake;
};

// What happened while the dialog closed, each with whether the dialog was
// still open at that moment.
class StopLog {
 public:
  void Add(const std::string& what, bool dialogOpen) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({what, dialogOpen});
  }
  std::vector<std::pair<std::string, bool>> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> entries_;
};

// The dialog, with the testers' stopped notices written to a log as the
// testers post them (on the UI thread, inside their Stop).
class TestDialog : public CQuorlinDialog {
 public:
  BOOL PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (log && wParam == kStoppedNotice) {
      if (message == WM_MEMORY_TEST_UPDATE) log->Add("memory", afx_test::IsOpen(this));
      if (message == WM_CPU_TEST_UPDATE) log->Add("cpu", afx_test::IsOpen(this));
    }
    return CQuorlinDialog::PostMessage(message, wParam, lParam);
  }
  StopLog* log = nullptr;
};

// A small synthetic volume whose closing (the end of the tester's Stop) is
// logged with its drive name.
class LoggedVolume : public platform::Volume {
 public:
  LoggedVolume(StopLog* log, CWnd* dlg, std::wstring drive) : log_(log), dlg_(dlg), drive_(std::move(drive)) {}
  ~LoggedVolume() override {
    log_->Add(CString(drive_.c_str()).ToUtf8(), afx_test::IsOpen(static_cast<CDialogEx*>(dlg_)));
  }
  bool QueryLength(std::int64_t* bytes) override {
    *bytes = 8 << 20;
    return true;
  }
  bool QuerySectorSize(std::int32_t* bytes) override {
    *bytes = 512;
    return true;
  }
  bool AllowExtendedAccess() override { return true; }
  bool Seek(std::int64_t) override { return true; }
  bool Read(void*, std::uint32_t length, std::uint32_t* done) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    *done = length;
    return true;
  }

 private:
  StopLog* log_;
  CWnd* dlg_;
  std::wstring drive_;
};

class LoggedVolumes : public platform::VolumeProvider {
 public:
  std::unique_ptr<platform::Volume> Open(const std::wstring& drive) override {
    return std::make_unique<LoggedVolume>(log, dlg, drive);
  }
  StopLog* log = nullptr;
  CWnd* dlg = nullptr;
};

class LoggedDiskFactory : public TesterFactory {
 public:
  CDiskTester* NewDiskTester(int) override {
    auto* tester = new (std::nothrow) CDiskTester();
    if (tester) {
      DiskTesterHooks hooks;
      hooks.volumes = &volumes;
      tester->SetHooksForTest(hooks);
    }
    return tester;
  }
  LoggedVolumes volumes;
};

constexpr char kNoDisplay[] =
    "the dialog cannot be created here (no display: run the Windows tests under xvfb-run)";

class DialogTest : public ::testing::Test {
 protected:
  // Opens the dialog with the facts as they are set by then.
  bool Open() {
    UiTestApp::Get()->messages.clear();
    dlg.SetSystemFactsForTest(&facts);
    dlg.SetTesterFactoryForTest(&factory);
    if (!dlg.CreateModeless()) return false;
    afx_test::Pump(50);
    return true;
  }
  // A test that stops half-way must not leave testers running: closing the
  // dialog stops them.
  void TearDown() override {
    if (afx_test::IsOpen(&dlg)) {
      afx_test::PressKey(&dlg, VK_ESCAPE);
      afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 10000);
    }
  }
  // The bound object of control `id` when it is of class T, else null.
  template <typename T>
  T* Item(int id, const CRuntimeClass* cls) {
    CWnd* w = dlg.GetDlgItem(id);
    return w && w->IsKindOf(cls) ? static_cast<T*>(w) : nullptr;
  }
  CString Text(int id) {
    CString text;
    if (CWnd* w = dlg.GetDlgItem(id)) w->GetWindowText(text);
    return text;
  }
  // Any list, bound or not, through its window.
  CWndPeer* List(int id) {
    CWnd* w = dlg.GetDlgItem(id);
    return w ? w->GetPeer() : nullptr;
  }
  CString SelectedRow(int id) {
    CWndPeer* list = List(id);
    if (!list || list->GetCurSel() < 0) return CString(L"(none)");
    return list->GetItemText(list->GetCurSel());
  }

  FakeFacts facts;
  LoggedDiskFactory factory;
  StopLog log;
  TestDialog dlg;
};

#define OPEN_OR_SKIP()                        \
  do {                                        \
    if (!Open()) GTEST_SKIP() << kNoDisplay;  \
  } while (0)

TEST_F(DialogTest, EveryTemplateControlIsThereWithItsIdKindTextAndPlace) {
  OPEN_OR_SKIP();
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 79);
  EXPECT_EQ(afx_test::ControlCount(&dlg), 79);

  // Texts written while the dialog opens; the lists show their selection.
  const std::map<int, CString> written = {
      {IDC_MEM_WAIT, L"0.0"}, {IDC_CPU_BUSY, L"5.0"}, {IDC_CPU_IDLE, L"5.0"}};
  for (int i = 0; i < t->count; ++i) {
    const TemplateControl& c = t->controls[i];
    SCOPED_TRACE(testing::Message() << "control " << i << " id " << c.id << " \""
                                    << CString(c.text).ToUtf8() << "\"");
    afx_test::ControlInfo byIndex;
    ASSERT_TRUE(afx_test::Describe(&dlg, i, true, &byIndex));
    if (c.id != -1) {
      // The control at this place in the tab order is the one with this id.
      afx_test::ControlInfo byId;
      ASSERT_TRUE(afx_test::Describe(&dlg, c.id, false, &byId));
      EXPECT_EQ(byId.dlu, byIndex.dlu);
      EXPECT_EQ(byId.className, byIndex.className);
    }
    EXPECT_EQ(byIndex.className, c.className);
    // The system moves an edit's border to its extended style and keeps a
    // list's scroll bar to the dropped list; enabling is checked below.
    constexpr DWORD kSystemOwned = 0x08000000 | 0x00800000 | 0x00200000;  // DISABLED BORDER VSCROLL
    EXPECT_EQ(byIndex.style & ~kSystemOwned, c.style & ~kSystemOwned);
    EXPECT_EQ(byIndex.dlu.left, c.x);
    EXPECT_EQ(byIndex.dlu.top, c.y);
    EXPECT_EQ(byIndex.dlu.Width(), c.w);
    if (c.kind != ControlKind::kList) {
      EXPECT_EQ(byIndex.dlu.Height(), c.h);
    }
    EXPECT_TRUE(byIndex.visible);
    EXPECT_EQ(byIndex.enabled, c.id != IDC_MEM_SIZE);
    if (c.kind != ControlKind::kList) {
      auto w = written.find(c.id);
      EXPECT_EQ(byIndex.text, w != written.end() ? w->second : CString(c.text));
    }
  }
}

// A few rows of the main dialog written out by hand, so that a mistyped line
// of the template the dialog is made from does not go unseen (the test above
// only compares the dialog with that template). They are the Windows layout,
// the one the resources are made from; the Linux layout's own disk column is
// checked against it by the layout tests.
struct TemplateRow {
  int index;  // place in the template (= tab) order
  int id;
  const wchar_t* className;
  DWORD style;
  const wchar_t* text;
  int x, y, w, h;
};

TEST(DialogTemplate, RowsAsWrittenDown) {
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG, DialogLayout::kWindows);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->x, 0);
  EXPECT_EQ(t->y, 0);
  EXPECT_EQ(t->w, 291);
  EXPECT_EQ(t->h, 230);
  EXPECT_EQ(t->style, 0x90CA00C0u);
  EXPECT_EQ(t->exStyle, 0x00040000u);  // WS_EX_APPWINDOW
  EXPECT_EQ(CString(t->caption), CString(L"Quorlin"));
  EXPECT_EQ(CString(t->fontName), CString(L"Courier New"));
  EXPECT_EQ(t->pointSize, 9);
  EXPECT_EQ(t->weight, 400);
  EXPECT_EQ(t->italic, 0);
  EXPECT_EQ(t->charset, 0);
  ASSERT_EQ(t->count, 79);

  const TemplateRow rows[] = {
      {0, -1, L"Static", 0x50000007, L"", 4, 4, 132, 140},
      {1, IDC_MEM_LAMP, L"Static", 0x5000000D, L"", 5, 5, 9, 9},
      {2, -1, L"Static", 0x50020000, L"Memory Test", 16, 5, 105, 8},
      {4, IDC_MEM_AUTO, L"Button", 0x50010003, L"Auto", 44, 16, 36, 12},
      {5, IDC_MEM_SIZE, L"Edit", 0x50810080, L"", 88, 16, 28, 12},
      {7, -1, L"Static", 0x50020200, L"Wait Before Compare", 8, 28, 80, 12},
      {12, IDC_MEM_START, L"Button", 0x50010000, L"Start", 44, 60, 48, 12},
      {14, IDC_MEM_STARTED, L"Static", 0x50020002, L"", 68, 76, 60, 8},
      {28, IDC_MEM_ERRORS, L"Static", 0x50020002, L"", 60, 132, 68, 8},
      {30, IDC_CPU_LAMP, L"Static", 0x5000000D, L"", 5, 149, 9, 9},
      {33, IDC_CPU_BUSY, L"Edit", 0x50810080, L"", 8, 168, 32, 12},
      {37, IDC_CPU_THREADS, L"ComboBox", 0x50210003, L"", 100, 169, 32, 30},
      {40, IDC_CPU_START, L"Button", 0x50010000, L"Start", 44, 200, 48, 12},
      // The disk slots: each 40 units below the one before.
      {42, IDC_DISK1_LAMP, L"Static", 0x5000000D, L"", 141, 5, 9, 9},
      {43, -1, L"Static", 0x50020000, L"Background Stress - Disk 1", 152, 5, 125, 8},
      {49, IDC_DISK2_LAMP, L"Static", 0x5000000D, L"", 141, 45, 9, 9},
      {56, IDC_DISK3_LAMP, L"Static", 0x5000000D, L"", 141, 85, 9, 9},
      {57, -1, L"Static", 0x50020000, L"Background Stress - Disk 3", 151, 85, 125, 8},
      {63, IDC_DISK4_LAMP, L"Static", 0x5000000D, L"", 141, 125, 9, 9},
      {70, IDC_DISK5_LAMP, L"Static", 0x5000000D, L"", 141, 165, 9, 9},
      {76, IDC_DONT_SLEEP, L"Button", 0x50010003, L"Don't Sleep", 144, 204, 124, 10},
      {77, IDC_STATUS_LINE, L"Static", 0x50020000, L"", 4, 220, 132, 8},
      {78, -1, L"Static", 0x50020002, L"Quorlin x64 V0.05", 152, 220, 132, 8},
      // Two units wider to the left than first drawn up, so "Below Normal"
      // is not cut under the arrow; their labels two units narrower.
      {10, -1, L"Static", 0x50020200, L"Thread Priority", 8, 44, 62, 12},
      {11, IDC_MEM_PRIORITY, L"ComboBox", 0x50210003, L"", 70, 44, 62, 30},
      {39, IDC_CPU_PRIORITY, L"ComboBox", 0x50210003, L"", 70, 185, 62, 30},
      {45, IDC_DISK1_DRIVE, L"ComboBox", 0x50210003, L"", 144, 16, 24, 30},
      {46, IDC_DISK1_START, L"Button", 0x50010000, L"Start", 172, 16, 48, 12},
      {75, IDC_DISK5_SPEED, L"Static", 0x50020002, L"", 224, 180, 56, 8},
  };
  for (const TemplateRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << r.index);
    const TemplateControl& c = t->controls[r.index];
    EXPECT_EQ(c.id, r.id);
    EXPECT_EQ(CString(c.className), CString(r.className));
    EXPECT_EQ(c.style, r.style);
    EXPECT_EQ(CString(c.text), CString(r.text));
    EXPECT_EQ(c.x, r.x);
    EXPECT_EQ(c.y, r.y);
    EXPECT_EQ(c.w, r.w);
    EXPECT_EQ(c.h, r.h);
  }
}

TEST_F(DialogTest, OpensIdleWithTheDefaults) {
  OPEN_OR_SKIP();
  CButton* autoBox = Item<CButton>(IDC_MEM_AUTO, RUNTIME_CLASS(CButton));
  ASSERT_NE(autoBox, nullptr);
  EXPECT_EQ(autoBox->GetCheck(), BST_CHECKED);
  EXPECT_TRUE(afx_test::PumpUntil([&] { return afx_test::FocusedId(&dlg) == IDC_MEM_AUTO; }, 2000))
      << "focused: " << afx_test::FocusedId(&dlg);
  EXPECT_FALSE(dlg.GetDlgItem(IDC_MEM_SIZE)->IsWindowEnabled());
  EXPECT_EQ(Text(IDC_MEM_SIZE), L"");
  EXPECT_EQ(Text(IDC_MEM_WAIT), L"0.0");
  EXPECT_EQ(Text(IDC_CPU_BUSY), L"5.0");
  EXPECT_EQ(Text(IDC_CPU_IDLE), L"5.0");

  // The priority lists: the table's four rows, on "Below Normal" and "Idle".
  for (int id : {IDC_MEM_PRIORITY, IDC_CPU_PRIORITY}) {
    ASSERT_NE(Item<CThreadPriorityComboBox>(id, RUNTIME_CLASS(CThreadPriorityComboBox)), nullptr) << id;
    CWndPeer* list = List(id);
    ASSERT_EQ(list->GetCount(), 4);
    const wchar_t* names[] = {L"Normal", L"Below Normal", L"Lowest", L"Idle"};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(list->GetItemText(r), names[r]);
  }
  EXPECT_EQ(SelectedRow(IDC_MEM_PRIORITY), L"Below Normal");
  EXPECT_EQ(SelectedRow(IDC_CPU_PRIORITY), L"Idle");

  // Threads "1".."16", on the processor count.
  CWndPeer* threads = List(IDC_CPU_THREADS);
  ASSERT_EQ(threads->GetCount(), 16);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(threads->GetItemText(r), CString(std::to_wstring(r + 1)));
  EXPECT_EQ(SelectedRow(IDC_CPU_THREADS), L"4");

  for (int id : {IDC_MEM_LAMP, IDC_CPU_LAMP, IDC_DISK1_LAMP, IDC_DISK2_LAMP, IDC_DISK3_LAMP,
                 IDC_DISK4_LAMP, IDC_DISK5_LAMP}) {
    CQRLIndicator* lamp = Item<CQRLIndicator>(id, RUNTIME_CLASS(CQRLIndicator));
    ASSERT_NE(lamp, nullptr) << id;
    EXPECT_EQ(lamp->m_nState, kIndicatorOff) << id;
  }
  for (int id : {IDC_MEM_START, IDC_CPU_START, IDC_DISK1_START, IDC_DISK2_START, IDC_DISK3_START,
                 IDC_DISK4_START, IDC_DISK5_START})
    EXPECT_EQ(Text(id), L"Start") << id;

  // Every drive list offers every drive; the fixed ones go to the first slots.
  for (int slot = 0; slot < kDiskSlotCount; ++slot) {
    CWndPeer* list = List(DiskSlotControls[slot].nDrive);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 26);
    EXPECT_EQ(list->GetItemText(0), L"A:");
    EXPECT_EQ(list->GetItemText(25), L"Z:");
  }
  EXPECT_EQ(SelectedRow(IDC_DISK1_DRIVE), L"C:");
  EXPECT_EQ(SelectedRow(IDC_DISK2_DRIVE), L"D:");
  EXPECT_EQ(SelectedRow(IDC_DISK3_DRIVE), L"(none)");
  EXPECT_EQ(SelectedRow(IDC_DISK4_DRIVE), L"(none)");
  EXPECT_EQ(SelectedRow(IDC_DISK5_DRIVE), L"(none)");

  CButton* dontSleep = Item<CButton>(IDC_DONT_SLEEP, RUNTIME_CLASS(CButton));
  ASSERT_NE(dontSleep, nullptr);
  EXPECT_EQ(dontSleep->GetCheck(), BST_CHECKED);
  EXPECT_EQ(facts.awake, std::vector<bool>({true}));
  EXPECT_TRUE(UiTestApp::Get()->messages.empty());
}

struct ProcessorCase {
  const char* name;
  int count;
  bool known;
  const wchar_t* selected;
};

class ThreadPreselectTest : public DialogTest, public ::testing::WithParamInterface<ProcessorCase> {};

TEST_P(ThreadPreselectTest, RowOfTheProcessorCountBelowSixteen) {
  facts.processors = GetParam().count;
  facts.processorsKnown = GetParam().known;
  OPEN_OR_SKIP();
  EXPECT_EQ(SelectedRow(IDC_CPU_THREADS), GetParam().selected);
}

INSTANTIATE_TEST_SUITE_P(Dialog, ThreadPreselectTest,
                         ::testing::Values(ProcessorCase{"One", 1, true, L"1"},
                                           ProcessorCase{"Fifteen", 15, true, L"15"},
                                           ProcessorCase{"Sixteen", 16, true, L"(none)"},
                                           ProcessorCase{"SixtyFour", 64, true, L"(none)"},
                                           ProcessorCase{"Unknown", 4, false, L"(none)"}),
                         [](const ::testing::TestParamInfo<ProcessorCase>& info) {
                           return std::string(info.param.name);
                         });

struct DriveCase {
  const char* name;
  std::vector<std::wstring> drives;
  std::vector<std::wstring> fixed;
  std::vector<std::wstring> selected;  // per slot; L"(none)"
};

class DrivePreselectTest : public DialogTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DrivePreselectTest, FirstFiveFixedDrivesOnePerSlot) {
  facts.drives = GetParam().drives;
  facts.fixed = GetParam().fixed;
  OPEN_OR_SKIP();
  for (int slot = 0; slot < kDiskSlotCount; ++slot) {
    EXPECT_EQ(List(DiskSlotControls[slot].nDrive)->GetCount(), static_cast<int>(GetParam().drives.size()));
    EXPECT_EQ(SelectedRow(DiskSlotControls[slot].nDrive), CString(GetParam().selected[slot]))
        << "slot " << slot;
  }
}

const std::wstring kNone = L"(none)";
INSTANTIATE_TEST_SUITE_P(
    Dialog, DrivePreselectTest,
    ::testing::Values(
        DriveCase{"SevenFixed", Letters(), {L"C:", L"D:", L"E:", L"F:", L"G:", L"H:", L"I:"},
                  {L"C:", L"D:", L"E:", L"F:", L"G:"}},
        DriveCase{"NoneFixed", Letters(), {}, {kNone, kNone, kNone, kNone, kNone}},
        DriveCase{"BlockDevices", {L"loop0", L"sda", L"sda1", L"vda", L"zram0"}, {L"sda", L"vda"},
                  {L"sda", L"vda", kNone, kNone, kNone}},
        DriveCase{"NoDrives", {}, {}, {kNone, kNone, kNone, kNone, kNone}}),
    [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

// The dropped drive list shows each device's size after its name; the row's
// text, which the closed box shows and Start opens, stays the bare name.
// The Windows list shows no detail.
TEST_F(DialogTest, DriveRowsKeepTheBareNameWithTheSizeAsTheirDetail) {
  facts.drives = {L"loop0", L"sda", L"vda"};
  facts.fixed = {L"sda"};
  facts.sizes = {{L"sda", 256087425024ull}, {L"vda", 8ull << 20}};  // loop0: not known
#ifdef _WIN32
  const std::vector<CString> details = {L"", L"", L""};
#else
  const std::vector<CString> details = {L"", L"238.5 GB", L"8.0 MB"};
#endif
  OPEN_OR_SKIP();
  for (int slot = 0; slot < kDiskSlotCount; ++slot) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    CWndPeer* list = List(DiskSlotControls[slot].nDrive);
    ASSERT_EQ(list->GetCount(), 3);
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(list->GetItemText(r), CString(facts.drives[r].c_str()));
      EXPECT_EQ(list->GetItemDetail(r), details[r]) << r;
    }
  }
  EXPECT_EQ(SelectedRow(IDC_DISK1_DRIVE), L"sda");
  EXPECT_EQ(Text(IDC_DISK1_DRIVE), L"sda");
}

// Every row of every drop-down list shows whole in the closed box: its text
// in the list's font is no wider than the box's text area.
void ExpectEveryRowFitsItsClosedBox(CDialogEx* dlg) {
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_NE(t, nullptr);
  int lists = 0;
  for (int i = 0; i < t->count; ++i) {
    const TemplateControl& c = t->controls[i];
    if (c.kind != ControlKind::kList) continue;
    ++lists;
    CWnd* wnd = dlg->GetDlgItem(c.id);
    ASSERT_NE(wnd, nullptr) << c.id;
    CWndPeer* list = wnd->GetPeer();
    EXPECT_GT(list->GetCount(), 0) << "list " << c.id << " is empty";
    for (int r = 0; r < list->GetCount(); ++r) {
      const CString row = list->GetItemText(r);
      int textPx = 0, areaPx = 0;
      ASSERT_TRUE(afx_test::MeasureListText(dlg, c.id, row, &textPx, &areaPx)) << c.id;
      EXPECT_LE(textPx, areaPx) << "list " << c.id << " (" << c.w << " units) cuts \"" << row.ToUtf8()
                                << "\": " << textPx << " px of text in " << areaPx << " px";
    }
  }
  EXPECT_EQ(lists, 8);  // two priority lists, the thread count, five drive lists
}

TEST_F(DialogTest, EveryListShowsItsLongestRowWhole) {
  // The longest names the build can list: drive letters on Windows; on
  // Linux kernel names of up to 12 characters, "/" spelt out.
#ifdef _WIN32
  facts.drives = Letters();
#else
  facts.drives = {L"sda", L"nvme10n1p10", L"mmcblk0boot0", L"cciss/c0d0p1", L"loop7"};
  facts.sizes = {{L"nvme10n1p10", 1ull << 40}};
#endif
  facts.fixed = {};
  OPEN_OR_SKIP();
  ExpectEveryRowFitsItsClosedBox(&dlg);
}

TEST(DialogLists, EveryListShowsItsLongestRowWholeWithTheSystemsDrives) {
  CQuorlinDialog dlg;  // the platform's own facts
  if (!dlg.CreateModeless()) GTEST_SKIP() << kNoDisplay;
  afx_test::Pump(20);
  if (CWnd* drives = dlg.GetDlgItem(IDC_DISK1_DRIVE); drives && drives->GetPeer()->GetCount() == 0) {
    afx_test::PressKey(&dlg, VK_ESCAPE);
    GTEST_SKIP() << "the system lists no drive here";
  }
  ExpectEveryRowFitsItsClosedBox(&dlg);
  afx_test::PressKey(&dlg, VK_ESCAPE);
  afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 3000);
}

TEST_F(DialogTest, DontSleepFollowsTheBox) {
  OPEN_OR_SKIP();
  afx_test::Click(&dlg, IDC_DONT_SLEEP);
  afx_test::Pump(20);
  afx_test::Click(&dlg, IDC_DONT_SLEEP);
  afx_test::Pump(20);
  EXPECT_EQ(facts.awake, std::vector<bool>({true, false, true}));
}

TEST_F(DialogTest, EnterDoesNothing) {
  OPEN_OR_SKIP();
  afx_test::PressKey(&dlg, VK_RETURN);
  afx_test::Pump(100);
  EXPECT_TRUE(afx_test::IsOpen(&dlg));
  // Also with the focus in an edit box.
  dlg.GetDlgItem(IDC_MEM_WAIT)->SetFocus();
  afx_test::PressKey(&dlg, VK_RETURN);
  afx_test::Pump(100);
  EXPECT_TRUE(afx_test::IsOpen(&dlg));
  EXPECT_EQ(Text(IDC_MEM_WAIT), L"0.0");
}

TEST_F(DialogTest, EscapeEndsTheDialog) {
  OPEN_OR_SKIP();
  afx_test::PressKey(&dlg, VK_ESCAPE);
  EXPECT_TRUE(afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 3000));
}

TEST_F(DialogTest, CloseBoxEndsTheDialog) {
  OPEN_OR_SKIP();
  afx_test::CloseBox(&dlg);
  EXPECT_TRUE(afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 3000));
}

TEST_F(DialogTest, ClosingStopsMemoryThenCpuThenDisksInSlotOrder) {
  facts.processors = 1;
  facts.fixed = {L"C:", L"D:", L"E:", L"F:", L"G:"};
  factory.volumes.log = &log;
  factory.volumes.dlg = &dlg;
  OPEN_OR_SKIP();

  // Start every panel as the user would: a small manual memory size, one CPU
  // worker, the five preselected (synthetic) drives.
  afx_test::Click(&dlg, IDC_MEM_AUTO);
  afx_test::TypeText(&dlg, IDC_MEM_SIZE, L"2");
  afx_test::Click(&dlg, IDC_MEM_START);
  afx_test::Click(&dlg, IDC_CPU_START);
  for (const DiskSlotIds& ids : DiskSlotControls) afx_test::Click(&dlg, ids.nStart);
  afx_test::Pump(100);
  for (CString m : UiTestApp::Get()->messages) ADD_FAILURE() << "message box: " << m.ToUtf8();
  for (int id : {IDC_MEM_START, IDC_CPU_START, IDC_DISK1_START, IDC_DISK2_START, IDC_DISK3_START,
                 IDC_DISK4_START, IDC_DISK5_START})
    ASSERT_EQ(Text(id), L"Stop") << id;

  dlg.log = &log;
  afx_test::PressKey(&dlg, VK_ESCAPE);
  ASSERT_TRUE(afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 10000));

  // Each tester was stopped, one after the other, while the window was still
  // there: it went away only after the last.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"memory", true}, {"cpu", true}, {"C:", true}, {"D:", true},
      {"E:", true},     {"F:", true},  {"G:", true}};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(DialogTest, ClosingWithNothingRunningEndsAtOnce) {
  dlg.log = &log;
  OPEN_OR_SKIP();
  afx_test::CloseBox(&dlg);
  EXPECT_TRUE(afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 3000));
  EXPECT_TRUE(log.Entries().empty());
}

// A picture of the dialog as it opens on this machine, kept in the build tree.
TEST(DialogScreenshot, SavesTheOpenedDialog) {
  CQuorlinDialog dlg;  // the platform's own facts
  if (!dlg.CreateModeless()) GTEST_SKIP() << kNoDisplay;
  dlg.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  afx_test::Pump(500);
  EXPECT_TRUE(afx_test::SaveScreenshot(&dlg, "../" QUORLIN_SCREENSHOT_NAME));
  afx_test::PressKey(&dlg, VK_ESCAPE);
  afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 3000);
}

}  // namespace
