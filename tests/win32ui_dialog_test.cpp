// The Win32 backend with real windows: dialog 102 from this program's own
// resources, driven through the real controls. Needs an X server under Wine;
// skips when the dialog cannot be created.
#include "framework/win32/win32_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/controls.h"
#include "framework/dc.h"
#include "framework/dialog.h"
#include "framework/dialog_template.h"
#include "framework/testing.h"
#include "framework/win32/win32_peers.h"
#include "ui/resource.h"

namespace {

constexpr UINT kMsgA = WM_APP + 100;
constexpr UINT kMsgB = WM_APP + 101;
constexpr UINT kMsgC = WM_APP + 102;
constexpr COLORREF kLampGreen = RGB(0, 255, 0);
constexpr COLORREF kAlarmRed = RGB(255, 0, 0);

struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// A dialog over template 102 with a handler of every kind the program uses.
class ProbeDialog : public CDialogEx {
 public:
  ProbeDialog() : CDialogEx(IDD_MAIN_DIALOG) {}

  int okCount = 0;
  int cancelCount = 0;
  int startClicks = 0;
  int autoClicks = 0;
  std::vector<Posted> posted;
  std::vector<int> drawnIds;
  CWnd* drawnItem = nullptr;
  bool dcLeftAsFound = true;
  bool redStatusLine = false;
  COLORREF lampColour = ::GetSysColor(COLOR_BTNSHADOW);
  std::vector<UINT> ctlColorKinds;
  std::function<void(ProbeDialog*)> onInit;

  CStatic m_lamp;
  CButton m_start;
  CButton m_auto;
  CStatic m_status;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_MEM_LAMP, m_lamp);
    DDX_Control(pDX, IDC_MEM_START, m_start);
    DDX_Control(pDX, IDC_MEM_AUTO, m_auto);
    DDX_Control(pDX, IDC_STATUS_LINE, m_status);
  }
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    if (onInit) onInit(this);
    return TRUE;
  }
  void OnOK() override { ++okCount; }
  void OnCancel() override {
    ++cancelCount;
    CDialogEx::OnCancel();
  }
  void OnStart() { ++startClicks; }
  void OnAuto() { ++autoClicks; }
  LRESULT OnPosted(WPARAM wParam, LPARAM lParam) {
    posted.push_back({kMsgA, wParam, lParam, ::GetCurrentThreadId()});
    return 0;
  }
  LRESULT OnPostedB(WPARAM wParam, LPARAM lParam) {
    posted.push_back({kMsgB, wParam, lParam, ::GetCurrentThreadId()});
    return 0;
  }
  LRESULT OnPostedC(WPARAM wParam, LPARAM lParam) {
    posted.push_back({kMsgC, wParam, lParam, ::GetCurrentThreadId()});
    return 0;
  }
  void OnDrawItem(int id, AfxDrawItem* item) {
    drawnIds.push_back(id);
    drawnItem = item->pItem;
    // Draw a lamp the way the indicator does and check the HDC is put back.
    HDC hdc = reinterpret_cast<HDC>(item->pDC->GetSafeHdc());
    HGDIOBJ pen0 = ::GetCurrentObject(hdc, OBJ_PEN);
    HGDIOBJ brush0 = ::GetCurrentObject(hdc, OBJ_BRUSH);
    COLORREF bk0 = ::GetBkColor(hdc);
    CRect rc;
    item->pItem->GetClientRect(&rc);
    COLORREF oldBk = item->pDC->SetBkColor(AfxGetSysColor(COLOR_BTNFACE));
    item->pDC->ExtTextOut(rc.left, rc.top, ETO_OPAQUE, &rc, L"", 0);
    CPen pen(PS_SOLID, 1, AfxGetSysColor(COLOR_BTNTEXT));
    CBrush brush(lampColour);
    CPen* oldPen = item->pDC->SelectObject(&pen);
    CBrush* oldBrush = item->pDC->SelectObject(&brush);
    const bool penInUse = ::GetCurrentObject(hdc, OBJ_PEN) != pen0;
    item->pDC->Ellipse(rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1);
    item->pDC->SelectObject(oldBrush);
    item->pDC->SelectObject(oldPen);
    item->pDC->SetBkColor(oldBk);
    dcLeftAsFound = dcLeftAsFound && penInUse && ::GetCurrentObject(hdc, OBJ_PEN) == pen0 &&
                    ::GetCurrentObject(hdc, OBJ_BRUSH) == brush0 && ::GetBkColor(hdc) == bk0;
    CDialogEx::OnDrawItem(id, item);
  }
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH hbr = CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
    ctlColorKinds.push_back(nCtlColor);
    if (redStatusLine && pWnd && pWnd->GetDlgCtrlID() == IDC_STATUS_LINE) pDC->SetBkColor(kAlarmRed);
    return hbr;
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialogEx)
ON_WM_DRAWITEM()
ON_BN_CLICKED(IDC_MEM_START, &ProbeDialog::OnStart)
ON_MESSAGE(kMsgA, &ProbeDialog::OnPosted)
ON_MESSAGE(kMsgB, &ProbeDialog::OnPostedB)
ON_MESSAGE(kMsgC, &ProbeDialog::OnPostedC)
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_MEM_AUTO, &ProbeDialog::OnAuto)
END_MESSAGE_MAP()

HWND HwndOf(CWnd* wnd) {
  return wnd->GetPeer() ? static_cast<afx_win32::WndPeer*>(wnd->GetPeer())->Hwnd() : nullptr;
}

// The client area as 0x00BBGGRR pixels, as the window paints it.
struct Capture {
  int width = 0, height = 0;
  std::vector<COLORREF> px;
  COLORREF At(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

bool CaptureClient(HWND hwnd, Capture* out) {
  RECT rc{};
  ::GetClientRect(hwnd, &rc);
  out->width = rc.right;
  out->height = rc.bottom;
  if (out->width <= 0 || out->height <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), out->width, -out->height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, dib);
  HDC wdc = ::GetDC(hwnd);
  bool ok = ::BitBlt(mem, 0, 0, out->width, out->height, wdc, 0, 0, SRCCOPY) != FALSE;
  ::ReleaseDC(hwnd, wdc);
  ::GdiFlush();
  out->px.resize(static_cast<size_t>(out->width) * out->height);
  const auto* p = static_cast<const unsigned char*>(bits);
  for (size_t i = 0; i < out->px.size(); ++i) out->px[i] = RGB(p[i * 4 + 2], p[i * 4 + 1], p[i * 4 + 0]);
  ::SelectObject(mem, old);
  ::DeleteObject(dib);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

bool RunsOnWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

RECT ChildRectInClient(HWND dlg, int id) {
  RECT r{};
  ::GetWindowRect(::GetDlgItem(dlg, id), &r);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int CountPixels(const Capture& cap, const RECT& r, COLORREF c) {
  int n = 0;
  for (int y = r.top; y < r.bottom && y < cap.height; ++y)
    for (int x = r.left; x < r.right && x < cap.width; ++x) n += cap.At(x, y) == c;
  return n;
}

// One open dialog for the tests that leave it open (closing a window under
// Wine without a window manager takes two seconds).
class Win32DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    afx_test::InitToolkit(0, nullptr);
    shared = new ProbeDialog();
    if (!shared->CreateModeless()) {
      delete shared;
      shared = nullptr;
      return;
    }
    afx_test::Pump(50);
  }
  static void TearDownTestSuite() {
    delete shared;  // destroys the window
    shared = nullptr;
  }
  void SetUp() override {
    if (!shared) GTEST_SKIP() << "the dialog cannot be created here (no display for Wine?)";
    afx_test::Pump(0);
    hwnd = HwndOf(shared);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(afx_test::IsOpen(shared));
    shared->okCount = shared->cancelCount = shared->startClicks = shared->autoClicks = 0;
    shared->posted.clear();
    shared->drawnIds.clear();
    shared->ctlColorKinds.clear();
    shared->dcLeftAsFound = true;
    shared->redStatusLine = false;
    shared->lampColour = ::GetSysColor(COLOR_BTNSHADOW);
  }

  static ProbeDialog* shared;
  ProbeDialog spare;  // stands in (never opened) when there is no display
  ProbeDialog& dlg = shared ? *shared : spare;
  HWND hwnd = nullptr;
};
ProbeDialog* Win32DialogTest::shared = nullptr;

// A dialog of its own for each test that closes it.
class Win32ClosingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    afx_test::InitToolkit(0, nullptr);
    if (!dlg.CreateModeless()) GTEST_SKIP() << "the dialog cannot be created here (no display for Wine?)";
    afx_test::Pump(20);
  }
  void TearDown() override { dlg.DestroyModeless(); }
  ProbeDialog dlg;
};

TEST_F(Win32DialogTest, FirstTabStopHasTheFocus) {
  EXPECT_EQ(afx_test::FocusedId(&dlg), IDC_MEM_AUTO);
  EXPECT_EQ(dlg.GetFocus(), &dlg.m_auto);
  afx_test::ControlInfo info;
  // A focused push button is the default one for the time being.
  dlg.m_start.SetFocus();
  EXPECT_EQ(afx_test::FocusedId(&dlg), IDC_MEM_START);
  HWND start = ::GetDlgItem(hwnd, IDC_MEM_START);
  EXPECT_EQ(::GetWindowLongW(start, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  // Describe speaks of the template's style, not of this state.
  ASSERT_TRUE(afx_test::Describe(&dlg, IDC_MEM_START, false, &info));
  EXPECT_EQ(info.style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
  dlg.m_auto.SetFocus();
  EXPECT_EQ(afx_test::FocusedId(&dlg), IDC_MEM_AUTO);
  EXPECT_EQ(::GetWindowLongW(start, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
}


TEST_F(Win32DialogTest, SavesAScreenshot) {
  ASSERT_TRUE(afx_test::SaveScreenshot(&dlg, QUORLIN_SCREENSHOT_PATH));
  FILE* f = std::fopen(QUORLIN_SCREENSHOT_PATH, "rb");
  ASSERT_NE(f, nullptr);
  unsigned char head[24] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  ASSERT_EQ(n, sizeof head);
  EXPECT_EQ(0, std::memcmp(head, "\x89PNG\r\n\x1a\n", 8));
  RECT wr{};
  ::GetWindowRect(hwnd, &wr);
  const unsigned w = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
  EXPECT_EQ(w, static_cast<unsigned>(wr.right - wr.left));
}

TEST_F(Win32DialogTest, EveryTemplateControlIsThereAsDescribed) {
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 79);
  ASSERT_EQ(afx_test::ControlCount(&dlg), t->count);
  for (int i = 0; i < t->count; ++i) {
    const TemplateControl& c = t->controls[i];
    SCOPED_TRACE(::testing::Message() << "control #" << i << " id " << c.id);
    afx_test::ControlInfo info;
    ASSERT_TRUE(afx_test::Describe(&dlg, i, true, &info));
    HWND child = ::GetWindow(hwnd, GW_CHILD);
    for (int k = 0; k < i; ++k) child = ::GetWindow(child, GW_HWNDNEXT);
    EXPECT_EQ(static_cast<short>(::GetDlgCtrlID(child)), c.id);
    EXPECT_EQ(info.className, CString(c.className));
    EXPECT_EQ(info.style, c.style) << std::hex << info.style << " vs " << c.style;
    EXPECT_EQ(info.text, CString(c.text));
    EXPECT_NEAR(info.dlu.left, c.x, 1);
    EXPECT_NEAR(info.dlu.top, c.y, 1);
    EXPECT_NEAR(info.dlu.Width(), c.w, 1);
    if (c.kind == ControlKind::kList && RunsOnWine()) {
      // Wine keeps no dropped height from the template (it fits the list to
      // whole rows): only check that the dropped list reaches below the box.
      RECT closed{};
      ::GetWindowRect(child, &closed);
      RECT unit{0, 0, 4, 8};
      ::MapDialogRect(hwnd, &unit);
      EXPECT_GT(info.dlu.Height(), (closed.bottom - closed.top) * 8 / unit.bottom + 1);
    } else {
      EXPECT_NEAR(info.dlu.Height(), c.h, 1);
    }
    EXPECT_TRUE(info.enabled);
    EXPECT_TRUE(info.visible);
  }
}

TEST_F(Win32DialogTest, DialogHasTheTemplatesFrameCaptionAndClientSize) {
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_NE(t, nullptr);
  wchar_t caption[64] = {};
  ::GetWindowTextW(hwnd, caption, 64);
  EXPECT_STREQ(caption, t->caption);
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE));
  const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  EXPECT_EQ(style & frame, frame);
  EXPECT_NE(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  RECT client{}, expect{0, 0, t->w, t->h};
  ::GetClientRect(hwnd, &client);
  ::MapDialogRect(hwnd, &expect);
  EXPECT_EQ(client.right, expect.right);
  EXPECT_EQ(client.bottom, expect.bottom);
  // At the template's position, the screen's top-left corner.
  RECT wr{};
  ::GetWindowRect(hwnd, &wr);
  EXPECT_EQ(wr.left, 0);
  EXPECT_EQ(wr.top, 0);
}

TEST_F(Win32DialogTest, BoundMembersAndLookupsReachTheRealControls) {
  EXPECT_EQ(dlg.GetDlgItem(IDC_MEM_START), &dlg.m_start);
  CString text;
  dlg.m_start.GetWindowText(text);
  EXPECT_EQ(text, CString(L"Start"));
  dlg.m_start.SetWindowText(L"Stop");
  wchar_t buf[16] = {};
  ::GetWindowTextW(::GetDlgItem(hwnd, IDC_MEM_START), buf, 16);
  EXPECT_STREQ(buf, L"Stop");
  // An unbound control: a window object the dialog keeps.
  CWnd* wait = dlg.GetDlgItem(IDC_MEM_WAIT);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait, dlg.GetDlgItem(IDC_MEM_WAIT));
  EXPECT_EQ(wait->GetDlgCtrlID(), IDC_MEM_WAIT);
  EXPECT_EQ(wait->GetParent(), &dlg);
  wait->EnableWindow(FALSE);
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(hwnd, IDC_MEM_WAIT)));
  EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);

  auto* list = static_cast<CComboBox*>(dlg.GetDlgItem(IDC_MEM_PRIORITY));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->AddString(L"Normal"), 0);
  EXPECT_EQ(list->AddString(L"Idle"), 1);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetCurSel(), CB_ERR);
  afx_test::PickRow(&dlg, IDC_MEM_PRIORITY, 1);
  EXPECT_EQ(list->GetCurSel(), 1);
  CString row;
  list->GetLBText(1, row);
  EXPECT_EQ(row, CString(L"Idle"));

  afx_test::TypeText(&dlg, IDC_MEM_SIZE, L"512");
  CString size;
  dlg.GetDlgItem(IDC_MEM_SIZE)->GetWindowText(size);
  EXPECT_EQ(size, CString(L"512"));

  dlg.m_start.SetWindowText(L"Start");
  wait->EnableWindow(TRUE);
  list->ResetContent();
  afx_test::TypeText(&dlg, IDC_MEM_SIZE, L"");
}

TEST_F(Win32DialogTest, ClicksReachTheMessageMapThroughTheRealControls) {
  afx_test::Click(&dlg, IDC_MEM_START);
  EXPECT_EQ(dlg.startClicks, 1);
  // A check box ticks itself before it tells the dialog.
  EXPECT_EQ(dlg.m_auto.GetCheck(), BST_UNCHECKED);
  afx_test::Click(&dlg, IDC_MEM_AUTO);
  EXPECT_EQ(dlg.autoClicks, 1);
  EXPECT_EQ(dlg.m_auto.GetCheck(), BST_CHECKED);
  // A disabled button cannot be pressed.
  dlg.m_start.EnableWindow(FALSE);
  afx_test::Click(&dlg, IDC_MEM_START);
  EXPECT_EQ(dlg.startClicks, 1);
  EXPECT_EQ(dlg.okCount + dlg.cancelCount, 0);
  dlg.m_start.EnableWindow(TRUE);
  dlg.m_auto.SetCheck(BST_UNCHECKED);
}

TEST_F(Win32DialogTest, PostedMessagesArriveInOrderOnTheUiThread) {
  constexpr int kEach = 200;
  std::thread poster([this] {
    for (int i = 0; i < kEach; ++i) {
      dlg.PostMessage(kMsgA, static_cast<WPARAM>(i), 0);
      dlg.PostMessage(kMsgB, static_cast<WPARAM>(i), 1);
      dlg.PostMessage(kMsgC, static_cast<WPARAM>(i), 2);
    }
  });
  poster.join();
  ASSERT_TRUE(afx_test::PumpUntil([&] { return dlg.posted.size() >= 3 * kEach; }, 10000));
  ASSERT_EQ(dlg.posted.size(), static_cast<size_t>(3 * kEach));
  const UINT kinds[3] = {kMsgA, kMsgB, kMsgC};
  for (size_t i = 0; i < dlg.posted.size(); ++i) {
    EXPECT_EQ(dlg.posted[i].message, kinds[i % 3]) << i;
    EXPECT_EQ(dlg.posted[i].wParam, i / 3) << i;
    EXPECT_EQ(dlg.posted[i].lParam, static_cast<LPARAM>(i % 3)) << i;
    EXPECT_EQ(dlg.posted[i].thread, ::GetCurrentThreadId()) << i;
  }
}

TEST_F(Win32DialogTest, RedrawWithUpdateNowDrawsTheLampBeforeReturning) {
  dlg.lampColour = kLampGreen;
  dlg.m_lamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  ASSERT_EQ(dlg.drawnIds.size(), 1u);
  EXPECT_EQ(dlg.drawnIds[0], IDC_MEM_LAMP);
  EXPECT_EQ(dlg.drawnItem, &dlg.m_lamp);
  EXPECT_TRUE(dlg.dcLeftAsFound);

  Capture cap;
  ASSERT_TRUE(CaptureClient(hwnd, &cap));
  RECT lamp = ChildRectInClient(hwnd, IDC_MEM_LAMP);
  const int cx = (lamp.left + lamp.right) / 2, cy = (lamp.top + lamp.bottom) / 2;
  EXPECT_EQ(cap.At(cx, cy), kLampGreen);
  EXPECT_EQ(cap.At(lamp.left, lamp.top), ::GetSysColor(COLOR_BTNFACE));
}

TEST_F(Win32DialogTest, CtlColorBackgroundSetByTheHandlerShows) {
  dlg.redStatusLine = true;
  dlg.m_status.SetWindowText(L"1 Error Detected");
  dlg.m_status.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  afx_test::Pump(20);
  EXPECT_NE(std::find(dlg.ctlColorKinds.begin(), dlg.ctlColorKinds.end(), static_cast<UINT>(CTLCOLOR_STATIC)),
            dlg.ctlColorKinds.end());
  Capture cap;
  ASSERT_TRUE(CaptureClient(hwnd, &cap));
  EXPECT_GT(CountPixels(cap, ChildRectInClient(hwnd, IDC_STATUS_LINE), kAlarmRed), 20);
  // Other statics keep the system's colours.
  EXPECT_EQ(CountPixels(cap, ChildRectInClient(hwnd, IDC_MEM_STARTED), kAlarmRed), 0);
}

TEST_F(Win32DialogTest, EnterDoesNothingWhenOnOkDoesNothing) {
  afx_test::PressKey(&dlg, VK_RETURN);
  afx_test::Pump(20);
  EXPECT_EQ(dlg.okCount, 1);
  EXPECT_EQ(dlg.cancelCount, 0);
  EXPECT_TRUE(afx_test::IsOpen(&dlg));
}

TEST_F(Win32ClosingTest, EscapeCancels) {
  afx_test::PressKey(&dlg, VK_ESCAPE);
  afx_test::Pump(20);
  EXPECT_EQ(dlg.cancelCount, 1);
  EXPECT_EQ(dlg.okCount, 0);
  EXPECT_FALSE(afx_test::IsOpen(&dlg));
}

TEST_F(Win32ClosingTest, CloseBoxCancels) {
  afx_test::CloseBox(&dlg);
  afx_test::Pump(20);
  EXPECT_EQ(dlg.cancelCount, 1);
  EXPECT_FALSE(afx_test::IsOpen(&dlg));
}

TEST(Win32ModalDialogTest, KeysAndTheCloseBoxInTheModalLoop) {
  afx_test::InitToolkit(0, nullptr);
  ProbeDialog dlg;
  dlg.onInit = [](ProbeDialog* d) {
    // Queued now, handled once the modal loop runs: Enter, then the close box.
    d->PostMessage(WM_KEYDOWN, VK_RETURN, 1);
    d->PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  };
  std::intptr_t r = dlg.DoModal();
  if (r == -1) GTEST_SKIP() << "the dialog cannot be created here (no display for Wine?)";
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(dlg.okCount, 1);
  EXPECT_EQ(dlg.cancelCount, 1);
  EXPECT_FALSE(dlg.IsAttached());
  EXPECT_FALSE(dlg.m_start.IsAttached());
}

TEST(Win32ModalDialogTest, EscapeEndsTheModalRun) {
  afx_test::InitToolkit(0, nullptr);
  ProbeDialog dlg;
  dlg.onInit = [](ProbeDialog* d) { d->PostMessage(WM_KEYDOWN, VK_ESCAPE, 1); };
  std::intptr_t r = dlg.DoModal();
  if (r == -1) GTEST_SKIP() << "the dialog cannot be created here (no display for Wine?)";
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(dlg.cancelCount, 1);
}

// A dialog whose notice handler posts the next notice at once, as an engine
// does that publishes again as soon as its notice is taken: the queue never
// runs out of posted messages.
class FloodDialog : public CDialogEx {
 public:
  FloodDialog() : CDialogEx(IDD_MAIN_DIALOG) {}
  std::atomic<bool> flooding{true};
  bool cancelledWhileFlooding = false;
  std::atomic<int> notices{0};

 protected:
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    PostMessage(kMsgA, 0, 0);
    return TRUE;
  }
  void OnCancel() override {
    cancelledWhileFlooding = flooding.load();
    flooding = false;
    CDialogEx::OnCancel();
  }
  LRESULT OnNotice(WPARAM, LPARAM) {
    ++notices;
    if (flooding) PostMessage(kMsgA, 0, 0);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(FloodDialog, CDialogEx)
ON_MESSAGE(kMsgA, &FloodDialog::OnNotice)
END_MESSAGE_MAP()

TEST(Win32ModalDialogTest, KeysAreTakenWhilePostedNoticesNeverStop) {
  afx_test::InitToolkit(0, nullptr);
  FloodDialog dlg;
  // A real key press from the keyboard's side, while the notices flood; the
  // flood gives up by itself after a while so a failing run still ends.
  std::thread user([&] {
    // The key goes in once the flood is on: on a slow machine the dialog may
    // take longer than that to come up, and a key queued before the first
    // notice tells nothing of keys during a flood.
    for (int i = 0; i < 500 && dlg.notices.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, keys, sizeof(INPUT));
    for (int i = 0; i < 500 && dlg.flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dlg.flooding = false;
    dlg.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  std::intptr_t r = dlg.DoModal();
  user.join();
  if (r == -1) GTEST_SKIP() << "the dialog cannot be created here (no display for Wine?)";
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_GT(dlg.notices.load(), 0);
  EXPECT_TRUE(dlg.cancelledWhileFlooding) << "Escape waited until the notices stopped";
}

TEST(Win32BackendTest, ServicesOfTheSystem) {
  EXPECT_EQ(AfxGetSysColor(COLOR_BTNFACE), ::GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(AfxGetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CXICON));
  EXPECT_NE(AfxInitCommonControlsEx(ICC_WIN95_CLASSES), FALSE);
  CWinApp app;
  app.InitInstance();
  EXPECT_EQ(CString(app.m_pszAppName), CString(L"win32ui_dialog_test"));
  EXPECT_NE(app.LoadIcon(IDI_APP_ICON), nullptr);
  EXPECT_EQ(app.LoadIcon(4242), nullptr);
}

}  // namespace
