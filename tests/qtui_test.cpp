// The Qt backend, offscreen: dialog 102 built from its template, commands
// from clicks and keys, posted messages, owner-draw, OnCtlColor, painting.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/dc.h"
#include "framework/dialog.h"
#include "framework/dialog_template.h"
#include "framework/qt/qt_backend.h"
#include "framework/testing.h"
#include "tests/support/qt_looks.h"
#include "ui/resource.h"

namespace {

// Both numbers lie above WM_APP, the range left to applications. WM_PROBE carries a sequence
// number in wParam that the handler records; WM_STEP carries a step number that goes to the onStep
// callback.
constexpr UINT WM_PROBE = WM_APP + 1;
constexpr UINT WM_STEP = WM_APP + 2;
constexpr COLORREF kFace = RGB(240, 240, 240);

// A dialog on template 102 that records what reaches its message map.
class ProbeDialog : public CDialogEx {
 public:
  ProbeDialog() : CDialogEx(IDD_MAIN_DIALOG) {}

  // Bound to their controls by DoDataExchange; from then on GetDlgItem returns these very objects
  // rather than others made for the ids.
  CWnd lamp;
  CStatic status;
  CButton autoBox;
  CComboBox priority;
  CEdit size;

  // What happened.
  int initCount = 0, okCount = 0, cancelCount = 0, editChanges = 0;
  // Control ids in the order their click handlers ran. autoStatesSeen gets one entry per Auto
  // click only, so its indexes do not line up with this list.
  std::vector<int> clicks;
  std::vector<int> autoStatesSeen;
  std::vector<WPARAM> probes;
  // Atomic because OnProbe would set it from whatever thread it ran on. It goes from false to true
  // and is not reset, so a single delivery on the wrong thread is enough to show.
  std::atomic<bool> probeOffGuiThread{false};
  // Taken when the object is constructed, so a ProbeDialog has to be created on the GUI thread for
  // the comparison in OnProbe to mean anything.
  std::thread::id guiThread = std::this_thread::get_id();
  int drawCount = 0;
  int drawnId = 0;
  CWnd* drawnWnd = nullptr;
  CRect drawnRect;
  CWnd* ctlColorWnd = nullptr;

  // What to do.
  bool allowCancel = false;
  bool endInInit = false;
  bool postStepInInit = false;
  bool redStatus = false;
  bool drawLamp = false;
  // May stay empty: OnStep tests it before calling, so WM_STEP then does nothing.
  std::function<void(WPARAM)> onStep;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_MEM_LAMP, lamp);
    DDX_Control(pDX, IDC_STATUS_LINE, status);
    DDX_Control(pDX, IDC_MEM_AUTO, autoBox);
    DDX_Control(pDX, IDC_MEM_PRIORITY, priority);
    DDX_Control(pDX, IDC_MEM_SIZE, size);
  }
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    ++initCount;
    if (endInInit) EndDialog(5);
    if (postStepInInit) PostMessage(WM_STEP, 1, 0);
    return TRUE;
  }
  // Does not call the base class, so Enter is counted but leaves the dialog open. The tests of
  // Enter and of the modal loop rely on that.
  void OnOK() override { ++okCount; }
  // Counts the request even when it is refused; only with allowCancel set does the base class get
  // to end the dialog.
  void OnCancel() override {
    ++cancelCount;
    if (allowCancel) CDialogEx::OnCancel();
  }
  void OnMemStart() { clicks.push_back(IDC_MEM_START); }
  void OnCpuStart() { clicks.push_back(IDC_CPU_START); }
  void OnAuto() {
    clicks.push_back(IDC_MEM_AUTO);
    // Read inside the handler, not afterwards, so the record shows whether the box had already
    // changed when the notice arrived.
    autoStatesSeen.push_back(autoBox.GetCheck());
  }
  void OnSizeChange() { ++editChanges; }
  LRESULT OnProbe(WPARAM wParam, LPARAM) {
    if (std::this_thread::get_id() != guiThread) probeOffGuiThread = true;
    probes.push_back(wParam);
    return 0;
  }
  LRESULT OnStep(WPARAM wParam, LPARAM) {
    if (onStep) onStep(wParam);
    return 0;
  }
  // Records the call first and paints only when drawLamp is set, so tests of redraw timing can
  // count calls without depending on the drawing.
  void OnDrawItem(int id, AfxDrawItem* item) {
    ++drawCount;
    drawnId = id;
    drawnWnd = item->pItem;
    drawnRect = item->rcItem;
    if (!drawLamp) return;
    // A lamp as the dialog draws one: face background, outlined green disc.
    CRect rc;
    item->pItem->GetClientRect(&rc);
    CDC* dc = item->pDC;
    const COLORREF oldBk = dc->SetBkColor(kFace);
    // ETO_OPAQUE with an empty string draws no text but fills the whole rectangle with the
    // background colour just set.
    dc->ExtTextOut(rc.left, rc.top, ETO_OPAQUE, &rc, L"", 0);
    CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
    CBrush brush(RGB(0, 255, 0));
    CPen* oldPen = dc->SelectObject(&pen);
    CBrush* oldBrush = dc->SelectObject(&brush);
    // For the 16 x 16 lamp the centre is (8, 8) and both half sizes are 16 / 3 = 5, which gives
    // the box (3, 3)-(13, 13) that the ellipse test measures.
    const int cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
    const int hw = rc.Width() / 3, hh = rc.Height() / 3;
    dc->Ellipse(cx - hw, cy - hh, cx + hw, cy + hh);
    // The old objects go back in before the local pen and brush are destroyed at the end of the
    // function; otherwise the device context would be left with destroyed objects selected.
    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);
    dc->SetBkColor(oldBk);
  }
  // Returns the base class's brush unchanged and at most alters the text background in the device
  // context. That is why the red shows behind the characters while the rest of the control keeps
  // the face colour.
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH brush = CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
    if (pWnd && pWnd->GetDlgCtrlID() == IDC_STATUS_LINE) {
      ctlColorWnd = pWnd;
      if (redStatus) pDC->SetBkColor(RGB(255, 0, 0));
    }
    return brush;
  }
  DECLARE_MESSAGE_MAP()
};

// The value of EN_CHANGE, the notice an edit control sends after its text has changed.
#define EN_CHANGE_CODE 0x0300
BEGIN_MESSAGE_MAP(ProbeDialog, CDialogEx)
ON_BN_CLICKED(IDC_MEM_START, &ProbeDialog::OnMemStart)
ON_BN_CLICKED(IDC_CPU_START, &ProbeDialog::OnCpuStart)
ON_BN_CLICKED(IDC_MEM_AUTO, &ProbeDialog::OnAuto)
{WM_COMMAND, EN_CHANGE_CODE, IDC_MEM_SIZE, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {
   // This entry is written out by hand, as a function without captures. The cast holds because the
   // map belongs to ProbeDialog, so the window passed in is one.
   static_cast<ProbeDialog*>(w)->OnSizeChange();
   return 0;
 }},
ON_MESSAGE(WM_PROBE, &ProbeDialog::OnProbe)
ON_MESSAGE(WM_STEP, &ProbeDialog::OnStep)
ON_WM_DRAWITEM()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

QWidget* DialogWidgetOf(CDialogEx* dlg) {
  // The peer comes back as the backend's general interface. The cast gives null for a missing peer
  // as well as for one of another type, and the helper passes that null on for the caller to
  // check.
  auto* peer = dynamic_cast<afx_qt::DialogPeer*>(dlg->GetPeer());
  return peer ? peer->Widget() : nullptr;
}
QWidget* ControlWidgetOf(CWnd* wnd) {
  auto* peer = dynamic_cast<afx_qt::ControlPeer*>(wnd->GetPeer());
  return peer ? peer->Widget() : nullptr;
}
COLORREF Pixel(const QImage& img, int x, int y) { return afx_qt::ToColorRef(img.pixelColor(x, y)); }

// Each test gets a newly built modeless dialog with default flags. A fatal failure in SetUp keeps
// the test body from running, so the bodies can take an open window for granted.
class QtDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dlg.CreateModeless());
    afx_test::Pump(20);
  }
  ProbeDialog dlg;
  // For tests that bind further objects with DDX_Control themselves, outside the dialog's own
  // DoDataExchange.
  CDataExchange dx_{&dlg, FALSE};
};

TEST_F(QtDialogTest, OpensWithEveryTemplateControlAtItsIdKindTextAndPlace) {
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(dlg.initCount, 1);
  EXPECT_TRUE(afx_test::IsOpen(&dlg));
  // Fatal on a mismatch, because the loop uses one index for both the template's array and the
  // dialog's controls.
  ASSERT_EQ(afx_test::ControlCount(&dlg), t->count);
  for (int i = 0; i < t->count; ++i) {
    const TemplateControl& c = t->controls[i];
    SCOPED_TRACE(testing::Message() << "control " << i << " id " << c.id);
    afx_test::ControlInfo info;
    // With true the number is a position in the template order; with false, as further down, it is
    // a control id.
    ASSERT_TRUE(afx_test::Describe(&dlg, i, true, &info));
    EXPECT_EQ(info.className, CString(c.className));
    EXPECT_EQ(info.style, c.style);
    // A list's window text is its selected row, not a caption, so the template's text is not
    // compared.
    if (c.kind != ControlKind::kList) {
      EXPECT_EQ(info.text, CString(c.text));
    }
    // A unit of slack for rounding to whole pixels and back: one dialog unit is 7 / 4 = 1.75
    // pixels across and 14 / 8 = 1.75 down, so 1 unit becomes 2 pixels, which read back as 1.14
    // units.
    EXPECT_NEAR(info.dlu.left, c.x, 1);
    EXPECT_NEAR(info.dlu.top, c.y, 1);
    EXPECT_NEAR(info.dlu.Width(), c.w, 1);
    EXPECT_NEAR(info.dlu.Height(), c.h, 1);  // a list's with its list dropped
    EXPECT_TRUE(info.visible);
    EXPECT_TRUE(info.enabled);
    // An id of -1 marks a control without an id of its own, so there is nothing to look it up by.
    if (c.id != -1) {
      afx_test::ControlInfo byId;
      ASSERT_TRUE(afx_test::Describe(&dlg, c.id, false, &byId));
      EXPECT_EQ(byId.dlu, info.dlu);
      CWnd* item = dlg.GetDlgItem(c.id);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->GetDlgCtrlID(), c.id);
      EXPECT_EQ(item->GetParent(), &dlg);
    }
  }
  // Bound members are what GetDlgItem gives.
  EXPECT_EQ(dlg.GetDlgItem(IDC_MEM_LAMP), &dlg.lamp);
  EXPECT_EQ(dlg.GetDlgItem(IDC_STATUS_LINE), &dlg.status);
  EXPECT_EQ(dlg.GetDlgItem(12345), nullptr);

  // The window: caption, client size from the font's base units (7 x 14 px
  // for the 9-point font here), at the top-left corner of the screen.
  CString caption;
  dlg.GetWindowText(caption);
  EXPECT_EQ(caption, L"Quorlin");
  CRect client;
  dlg.GetClientRect(&client);
  // The Linux layout's 327 x 230 units: 572 x 403 pixels, rounded.
  EXPECT_EQ(client, CRect(0, 0, (t->w * 7 + 2) / 4, (t->h * 14 + 4) / 8));
  // The same size in plain numbers, so a change to the template itself also fails here: (327 * 7 +
  // 2) / 4 = 572 and (230 * 14 + 4) / 8 = 403 in integer division.
  EXPECT_EQ(client, CRect(0, 0, 572, 403));
  QWidget* w = DialogWidgetOf(&dlg);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->pos(), QPoint(0, 0));
  EXPECT_EQ(w->font().family(), QStringLiteral("Courier New"));
  EXPECT_EQ(w->font().pointSize(), 9);
  // Whole-pixel character cells of 7 x 14, as the layout assumes.
  EXPECT_EQ(QFontMetrics(w->font()).horizontalAdvance(QStringLiteral("Memory Test")), 11 * 7);
  EXPECT_EQ(QFontMetrics(w->font()).height(), 14);

  // A drop-down list is closed: only its box shows, as high as the font makes it.
  QWidget* list = ControlWidgetOf(&dlg.priority);
  ASSERT_NE(list, nullptr);
  EXPECT_GT(list->height(), 14);
  // 30 dialog units at base height 14 are 30 * 14 / 8 = 52 pixels; a box as high as that would be
  // showing more than its closed part.
  EXPECT_LT(list->height(), 30 * 14 / 8);

  // OnInitDialog returned TRUE: the first tab stop has the focus.
  EXPECT_TRUE(afx_test::PumpUntil([&] { return afx_test::FocusedId(&dlg) == IDC_MEM_AUTO; }, 2000))
      << afx_test::FocusedId(&dlg);
  EXPECT_EQ(dlg.GetFocus(), &dlg.autoBox);
}

TEST_F(QtDialogTest, ClicksReachTheMessageMapAndCheckBoxesToggleFirst) {
  afx_test::Click(&dlg, IDC_MEM_START);
  afx_test::Click(&dlg, IDC_CPU_START);
  afx_test::Click(&dlg, IDC_MEM_AUTO);
  afx_test::Click(&dlg, IDC_MEM_AUTO);
  EXPECT_EQ(dlg.clicks, (std::vector<int>{IDC_MEM_START, IDC_CPU_START, IDC_MEM_AUTO, IDC_MEM_AUTO}));
  // The box starts unchecked, so the first click's handler must already see it checked and the
  // second must see it unchecked.
  EXPECT_EQ(dlg.autoStatesSeen, (std::vector<int>{BST_CHECKED, BST_UNCHECKED}));

  // Setting the state does not notify; a disabled button cannot be clicked.
  dlg.autoBox.SetCheck(BST_CHECKED);
  EXPECT_EQ(dlg.autoBox.GetCheck(), BST_CHECKED);
  dlg.GetDlgItem(IDC_MEM_START)->EnableWindow(FALSE);
  afx_test::Click(&dlg, IDC_MEM_START);
  // Still the four clicks from above: neither SetCheck nor the click on the disabled button added
  // one.
  EXPECT_EQ(dlg.clicks.size(), 4u);
  EXPECT_FALSE(dlg.GetDlgItem(IDC_MEM_START)->IsWindowEnabled());
}

// An ASSERT in a helper returns from the helper only. After a failure the calling test goes on,
// and its own check for the missing notice fails as well.
void AccessibleAction(QWidget* w, const QString& action) {
  QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(w);
  QAccessibleActionInterface* actions = acc ? acc->actionInterface() : nullptr;
  ASSERT_NE(actions, nullptr);
  actions->doAction(action);
}
// Sends the events straight to the widget, without a window system. Both are needed, since a
// button counts as clicked on the release; the release names the left button as the one that
// changed but lists no button as still held.
void MouseClick(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}
// A button acts on the release of the space bar, so the press alone would leave it held down
// without a click.
void SpaceBar(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(w, &release);
}

// Every way a check box changes state from the user's side: one BN_CLICKED
// each, after the change, as an auto check box sends it.
TEST_F(QtDialogTest, EveryChangeOfACheckBoxFromTheUsersSideNotifiesOnce) {
  auto* box = qobject_cast<QAbstractButton*>(ControlWidgetOf(&dlg.autoBox));
  ASSERT_NE(box, nullptr);
  struct Way {
    const char* name;
    std::function<void(QAbstractButton*)> change;
  } ways[] = {
      {"mouse click", [](QAbstractButton* b) { MouseClick(b); }},
      {"space bar", [](QAbstractButton* b) { SpaceBar(b); }},
      {"click()", [](QAbstractButton* b) { b->click(); }},
      {"animateClick()", [](QAbstractButton* b) { b->animateClick(); }},
      {"toggle()", [](QAbstractButton* b) { b->toggle(); }},
      {"setChecked() from Qt's side", [](QAbstractButton* b) { b->setChecked(!b->isChecked()); }},
      {"accessible Toggle", [](QAbstractButton* b) { AccessibleAction(b, QAccessibleActionInterface::toggleAction()); }},
      {"accessible Press", [](QAbstractButton* b) { AccessibleAction(b, QAccessibleActionInterface::pressAction()); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::size_t before = dlg.clicks.size();
    const int state = dlg.autoBox.GetCheck();
    way.change(box);
    // Waits instead of checking at once, because animateClick() and the accessible press hold the
    // button down for a moment and click from a timer.
    EXPECT_TRUE(afx_test::PumpUntil([&] { return dlg.clicks.size() > before; }, 2000));
    afx_test::Pump(150);  // a second notice would be here by now
    ASSERT_EQ(dlg.clicks.size(), before + 1);
    EXPECT_EQ(dlg.clicks.back(), IDC_MEM_AUTO);
    // Compared with the state before this way, not with a fixed value, since every way starts from
    // the state the one before it left.
    EXPECT_NE(dlg.autoBox.GetCheck(), state);
    EXPECT_EQ(dlg.autoStatesSeen.back(), dlg.autoBox.GetCheck());  // the handler saw the new state
  }

  // The program's own SetCheck never notifies, changed or not.
  const std::size_t before = dlg.clicks.size();
  // The eight ways above toggled the box an even number of times, so it is unchecked again here.
  // The first and third calls therefore change nothing and the second and fourth do, which covers
  // both cases.
  for (int state : {BST_UNCHECKED, BST_CHECKED, BST_CHECKED, BST_UNCHECKED}) {
    dlg.autoBox.SetCheck(state);
    EXPECT_EQ(dlg.autoBox.GetCheck(), state);
  }
  afx_test::Pump(50);
  EXPECT_EQ(dlg.clicks.size(), before);
}

TEST_F(QtDialogTest, PushButtonsNotifyOncePerClickFromEveryWay) {
  QWidget* start = ControlWidgetOf(dlg.GetDlgItem(IDC_MEM_START));
  ASSERT_NE(start, nullptr);
  int expected = 0;
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    if (way == 0) MouseClick(start);
    if (way == 1) SpaceBar(start);
    if (way == 2) AccessibleAction(start, QAccessibleActionInterface::pressAction());
    ++expected;
    EXPECT_TRUE(afx_test::PumpUntil([&] { return static_cast<int>(dlg.clicks.size()) >= expected; }, 2000));
    afx_test::Pump(150);
    // Compares the whole list, so a second notice, or one from another control, fails as surely as
    // a missing one. After the third way it must hold exactly three entries.
    EXPECT_EQ(dlg.clicks, std::vector<int>(expected, IDC_MEM_START));
  }
}

TEST_F(QtDialogTest, ControlsKeepTextsRowsAndSelectionsAsTheSystemDoes) {
  // Lists: rows in the order added, nothing selected until told.
  EXPECT_EQ(dlg.priority.GetCurSel(), CB_ERR);
  // AddString returns the new row's index, counted from 0 in the order added, so this list is not
  // sorted.
  EXPECT_EQ(dlg.priority.AddString(L"Normal"), 0);
  EXPECT_EQ(dlg.priority.AddString(L"Idle"), 1);
  EXPECT_EQ(dlg.priority.AddString(L"Below Normal"), 2);
  EXPECT_EQ(dlg.priority.GetCount(), 3);
  EXPECT_EQ(dlg.priority.GetCurSel(), CB_ERR);
  EXPECT_EQ(dlg.priority.SetCurSel(2), 2);
  CString row;
  dlg.priority.GetLBText(2, row);
  EXPECT_EQ(row, L"Below Normal");
  CString shown;
  dlg.priority.GetWindowText(shown);
  EXPECT_EQ(shown, L"Below Normal");
  // Clearing the selection succeeds and still returns CB_ERR, the same value as for the row 7 that
  // does not exist. The return value cannot tell the two apart, so GetCurSel is asked after each.
  EXPECT_EQ(dlg.priority.SetCurSel(-1), CB_ERR);
  EXPECT_EQ(dlg.priority.GetCurSel(), CB_ERR);
  EXPECT_EQ(dlg.priority.SetCurSel(7), CB_ERR);
  EXPECT_EQ(dlg.priority.GetCurSel(), CB_ERR);
  afx_test::PickRow(&dlg, IDC_MEM_PRIORITY, 1);
  EXPECT_EQ(dlg.priority.GetCurSel(), 1);
  dlg.priority.ResetContent();
  EXPECT_EQ(dlg.priority.GetCount(), 0);
  EXPECT_EQ(dlg.priority.GetCurSel(), CB_ERR);

  // Texts of every kind of control.
  struct Case {
    int id;
    const wchar_t* text;
  } cases[] = {{IDC_MEM_SIZE, L"1024"}, {IDC_MEM_STARTED, L"12:00:00"}, {IDC_MEM_START, L"Stop"},
               {IDC_DONT_SLEEP, L"Awake"}, {IDC_STATUS_LINE, L"1 Error Detected"}};
  for (const Case& c : cases) {
    CWnd* w = dlg.GetDlgItem(c.id);
    ASSERT_NE(w, nullptr) << c.id;
    w->SetWindowText(c.text);
    CString back;
    w->GetWindowText(back);
    EXPECT_EQ(back, c.text) << c.id;
    EXPECT_EQ(w->GetWindowTextLength(), static_cast<int>(wcslen(c.text))) << c.id;
  }

  // Typing into an edit notifies as the system's edit does.
  const int changes = dlg.editChanges;
  afx_test::TypeText(&dlg, IDC_MEM_SIZE, L"2");
  CString typed;
  dlg.size.GetWindowText(typed);
  EXPECT_EQ(typed, L"2");
  // Only asks for more notices than before; how many the typing causes is left open.
  EXPECT_GT(dlg.editChanges, changes);

  // Enable and show.
  EXPECT_FALSE(dlg.size.EnableWindow(FALSE));
  EXPECT_FALSE(dlg.size.IsWindowEnabled());
  // EnableWindow returns whether the window was disabled before the call: FALSE for the first
  // call, TRUE for this one. ShowWindow likewise returns whether it was visible before.
  EXPECT_TRUE(dlg.size.EnableWindow(TRUE));
  EXPECT_TRUE(dlg.size.ShowWindow(SW_HIDE));
  EXPECT_FALSE(dlg.size.IsWindowVisible());
  dlg.size.ShowWindow(SW_SHOW);
  EXPECT_TRUE(dlg.size.IsWindowVisible());
}

// Pixels of `row` (as far as the image shows it) in its right half that
// differ from the row's colour at its right end.
int InkInRightHalf(const QImage& img, QRect row) {
  // A row can reach past the grabbed picture, and reading a pixel outside an image is not valid,
  // so the rectangle is cut to the image first.
  row &= img.rect();
  // The background is sampled at the middle of the right edge, so the count means something only
  // where nothing is drawn at that spot.
  const QColor bg = img.pixelColor(row.right(), row.center().y());
  int ink = 0;
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = row.left() + row.width() / 2; x <= row.right(); ++x)
      if (img.pixelColor(x, y) != bg) ++ink;
  return ink;
}

TEST_F(QtDialogTest, DroppedListShowsARowsDetailAfterItAndTheClosedBoxTheRowAlone) {
  auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(&dlg.priority));
  ASSERT_NE(combo, nullptr);
  for (const wchar_t* name : {L"sda", L"vda", L"loop0"}) dlg.priority.AddString(name);
  EXPECT_EQ(dlg.priority.SetItemDetail(0, L"238.5 GB"), 0);
  // The rows are 0 to 2, so 3 is the first index past the end; this and -1 must both be refused.
  EXPECT_EQ(dlg.priority.SetItemDetail(3, L"1.0 GB"), CB_ERR);
  EXPECT_EQ(dlg.priority.SetItemDetail(-1, L"1.0 GB"), CB_ERR);
  CString text;
  dlg.priority.GetItemDetail(0, text);
  EXPECT_EQ(text, L"238.5 GB");
  dlg.priority.GetItemDetail(1, text);
  EXPECT_EQ(text, L"");
  dlg.priority.GetLBText(0, text);
  EXPECT_EQ(text, L"sda");
  dlg.priority.SetCurSel(0);
  dlg.priority.GetWindowText(text);
  EXPECT_EQ(text, L"sda");
  EXPECT_EQ(combo->currentText(), QStringLiteral("sda"));

  // The dropped list is wide enough for the longest name and the detail
  // beside it, and draws the detail in the row that has one only.
  dlg.priority.SetCurSel(2);
  combo->showPopup();
  afx_test::Pump(50);
  QAbstractItemView* view = combo->view();
  const QFontMetrics fm(combo->font());
  // No row holds this text: the longest name and the detail belong to different rows. The list
  // must therefore leave room for the widest name plus the widest detail, here 15 characters or
  // 105 pixels at 7 each.
  EXPECT_GE(view->width(), fm.horizontalAdvance(QStringLiteral("loop0  238.5 GB")));
  // Grabbed from the viewport, not the view, because visualRect gives its rectangles in viewport
  // coordinates.
  const QImage img = view->viewport()->grab().toImage();
  const QRect withDetail = view->visualRect(view->model()->index(0, 0));
  const QRect without = view->visualRect(view->model()->index(1, 0));
  ASSERT_FALSE(withDetail.isEmpty());
  EXPECT_GT(InkInRightHalf(img, withDetail), 20);
  EXPECT_EQ(InkInRightHalf(img, without), 0);
  combo->hidePopup();

  // A detail that with its row is wider than the closed box widens the
  // dropped list with it.
  EXPECT_EQ(dlg.priority.SetItemDetail(2, L"12345678.9 GB"), 2);
  combo->showPopup();
  afx_test::Pump(50);
  // Makes sure the text really is wider than the closed box; if it were not, the next check would
  // pass without the list having widened.
  EXPECT_GT(fm.horizontalAdvance(QStringLiteral("loop0  12345678.9 GB")), combo->width());
  EXPECT_GE(view->width(), fm.horizontalAdvance(QStringLiteral("loop0  12345678.9 GB")));
  combo->hidePopup();

  // Emptying the list takes the details with the rows.
  dlg.priority.ResetContent();
  dlg.priority.AddString(L"sda");
  // The new row 0 has the same name as the old one, so a detail kept by index or by name would
  // turn up here.
  dlg.priority.GetItemDetail(0, text);
  EXPECT_EQ(text, L"");
}

// A row wider than the closed box shows its end, where drive names differ
// ("...c0d0p10"), not its start cut off at the arrow.
TEST_F(QtDialogTest, ClosedBoxShowsTheEndOfARowTooWideForIt) {
  auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(&dlg.priority));
  ASSERT_NE(combo, nullptr);
  const QString longRow = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
  int textPx = 0, areaPx = 0;
  ASSERT_TRUE(afx_test::MeasureListText(&dlg, IDC_MEM_PRIORITY, afx_qt::FromQString(longRow), &textPx, &areaPx));
  // Without a row that is too wide the test would compare nothing of interest, so this is fatal.
  ASSERT_GT(textPx, areaPx);
  // The expected appearance: the text cut at its left to fit the area, with an ellipsis in front.
  // As a row of its own it fits the box, so its picture can stand as the reference for the long
  // row.
  const QString end = combo->fontMetrics().elidedText(longRow, Qt::ElideLeft, areaPx);
  ASSERT_TRUE(end.endsWith(QStringLiteral("0123")));
  dlg.priority.AddString(afx_qt::FromQString(longRow));
  dlg.priority.AddString(afx_qt::FromQString(end));
  dlg.priority.SetCurSel(0);
  const QImage shownLong = combo->grab().toImage();
  dlg.priority.SetCurSel(1);
  const QImage shownEnd = combo->grab().toImage();
  // Compared pixel by pixel, so the cut, the position and the colours must all agree.
  EXPECT_EQ(shownLong, shownEnd);
  CString row;
  dlg.priority.GetWindowText(row);
  EXPECT_EQ(row, afx_qt::FromQString(end));
  dlg.priority.SetCurSel(0);
  dlg.priority.GetWindowText(row);
  EXPECT_EQ(row, afx_qt::FromQString(longRow));  // the row itself is whole
}

TEST_F(QtDialogTest, PostsFromAnotherThreadArriveInOrderOnTheGuiThread) {
  constexpr int kPosts = 2000;
  // Counted on the posting thread and compared on this one after the join.
  std::atomic<int> accepted{0};
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i)
      if (dlg.PostMessage(WM_PROBE, static_cast<WPARAM>(i), 0)) ++accepted;
  });
  // Runs while the other thread is still posting. It is an EXPECT so that a timeout still reaches
  // join(): leaving the test with a joinable std::thread would end the whole program.
  EXPECT_TRUE(afx_test::PumpUntil([&] { return dlg.probes.size() == kPosts; }, 10000));
  poster.join();
  // Delivers whatever is still queued, so that a message delivered twice shows up in the size
  // check.
  afx_test::Pump(0);
  EXPECT_EQ(accepted.load(), kPosts);
  ASSERT_EQ(dlg.probes.size(), static_cast<std::size_t>(kPosts));
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(dlg.probes[i], static_cast<WPARAM>(i));
  EXPECT_FALSE(dlg.probeOffGuiThread.load());
}

TEST_F(QtDialogTest, PostsToADestroyedWindowAreDropped) {
  // Accepted but not yet delivered, as nothing pumps messages between these posts and the
  // destruction of the window.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(dlg.PostMessage(WM_PROBE, i, 0));
  dlg.DestroyModeless();  // before anything is delivered
  afx_test::Pump(20);
  EXPECT_TRUE(dlg.probes.empty());
  // With the window gone a post reports failure to its caller instead of being queued.
  EXPECT_FALSE(dlg.PostMessage(WM_PROBE, 0, 0));
  EXPECT_FALSE(afx_test::IsOpen(&dlg));
}

// A derived dialog's bound members are destroyed before ~CDialogEx takes the
// window down: detaching must not write into them any more.
TEST_F(QtDialogTest, DestroyingTheWindowLeavesGoneBoundObjectsAlone) {
  // Raw bytes in place of a plain CWnd, so the memory stays readable after the object's destructor
  // has run; alignas makes it fit for the placement new below.
  alignas(CWnd) unsigned char storage[sizeof(CWnd)];
  CWnd* gone = new (storage) CWnd();
  DDX_Control(&dx_, IDC_MEM_START, *gone);
  ASSERT_EQ(dlg.GetDlgItem(IDC_MEM_START), gone);
  gone->~CWnd();  // lets go of its control, as a member's destructor does
  // A known pattern over the dead object: a later write through an old pointer to it changes a
  // byte, which the loop after DestroyModeless finds.
  std::memset(storage, 0xA5, sizeof(storage));
  CButton alive;
  DDX_Control(&dx_, IDC_CPU_START, alive);

  dlg.DestroyModeless();
  for (unsigned char b : storage) ASSERT_EQ(b, 0xA5);
  EXPECT_FALSE(alive.IsAttached());  // a live bound object is detached
}

TEST_F(QtDialogTest, UpdateNowRedrawReachesOnDrawItemBeforeItReturns) {
  // Lets paints still pending from the opening finish, so that the count taken next moves only
  // because of the redraw.
  afx_test::Pump(20);
  const int before = dlg.drawCount;
  dlg.lamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_EQ(dlg.drawCount, before + 1);
  EXPECT_EQ(dlg.drawnId, IDC_MEM_LAMP);
  EXPECT_EQ(dlg.drawnWnd, &dlg.lamp);
  // 9 x 9 dialog units at base units 7 x 14 are 16 x 16 pixels.
  CRect rc;
  dlg.lamp.GetClientRect(&rc);
  // 9 * 7 / 4 and 9 * 14 / 8 are both 15.75, rounded to 16.
  EXPECT_EQ(rc, CRect(0, 0, 16, 16));
  EXPECT_EQ(dlg.drawnRect, rc);

  // Without RDW_UPDATENOW the paint waits for the event loop.
  dlg.lamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
  EXPECT_EQ(dlg.drawCount, before + 1);
  EXPECT_TRUE(afx_test::PumpUntil([&] { return dlg.drawCount > before + 1; }, 2000));
}

TEST_F(QtDialogTest, EllipseFillsItsBoxWithRightAndBottomExclusive) {
  dlg.drawLamp = true;
  QWidget* lamp = ControlWidgetOf(&dlg.lamp);
  ASSERT_NE(lamp, nullptr);
  // grab() paints the widget into an image at once, which runs OnDrawItem with drawLamp already
  // set.
  const QImage img = lamp->grab().toImage();
  ASSERT_EQ(img.width(), 16);
  ASSERT_EQ(img.height(), 16);
  // Box (3, 3)-(13, 13): the figure covers pixels 3 to 12 on each axis.
  int minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (Pixel(img, x, y) != kFace) {
        // Grows the bounding box of everything that is not face colour. If nothing were drawn, the
        // starting values 99 and -1 would remain and fail the checks below.
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  EXPECT_EQ(minX, 3);
  EXPECT_EQ(maxX, 12);
  EXPECT_EQ(minY, 3);
  EXPECT_EQ(maxY, 12);
  EXPECT_EQ(Pixel(img, 0, 0), kFace);
  EXPECT_EQ(Pixel(img, 8, 8), RGB(0, 255, 0));  // the fill
  EXPECT_EQ(Pixel(img, 3, 8), RGB(0, 0, 0));    // the one-pixel outline
  EXPECT_EQ(Pixel(img, 12, 8), RGB(0, 0, 0));
  EXPECT_EQ(Pixel(img, 8, 12), RGB(0, 0, 0));
  // Next to the outline pixel at x = 3 the fill begins at once, so the pen is one pixel wide.
  EXPECT_EQ(Pixel(img, 4, 8), RGB(0, 255, 0));
}

TEST_F(QtDialogTest, EnterDoesNothingWhenOnOkDoesNothing) {
  // From an edit, a push button and a check box: only OnOK runs.
  for (int id : {IDC_MEM_SIZE, IDC_MEM_START, IDC_MEM_AUTO, IDC_MEM_PRIORITY}) {
    SCOPED_TRACE(id);
    dlg.GetDlgItem(id)->SetFocus();
    const int ok = dlg.okCount;
    // Enter on a focused check box must not toggle it, so its state is kept for comparison after
    // the key.
    const int check = dlg.autoBox.GetCheck();
    afx_test::PressKey(&dlg, VK_RETURN);
    afx_test::Pump(20);
    EXPECT_EQ(dlg.okCount, ok + 1);
    EXPECT_TRUE(afx_test::IsOpen(&dlg));
    EXPECT_EQ(dlg.autoBox.GetCheck(), check);
  }
  // Enter with the focus on the Start button did not press that button either.
  EXPECT_TRUE(dlg.clicks.empty());
  EXPECT_EQ(dlg.cancelCount, 0);
}

TEST_F(QtDialogTest, EscAndCloseAskOnCancelAndOnlyEndDialogCloses) {
  afx_test::PressKey(&dlg, VK_ESCAPE);
  afx_test::Pump(20);
  EXPECT_EQ(dlg.cancelCount, 1);
  EXPECT_TRUE(afx_test::IsOpen(&dlg));
  afx_test::CloseBox(&dlg);
  afx_test::Pump(20);
  EXPECT_EQ(dlg.cancelCount, 2);
  EXPECT_TRUE(afx_test::IsOpen(&dlg));

  // From here on OnCancel passes to the base class, so the same close request that was refused a
  // moment ago now ends the dialog.
  dlg.allowCancel = true;
  afx_test::CloseBox(&dlg);
  EXPECT_TRUE(afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 2000));
  EXPECT_EQ(dlg.cancelCount, 3);
  EXPECT_EQ(dlg.okCount, 0);
}

TEST_F(QtDialogTest, CtlColorBackgroundShowsBehindTheStaticTextOnly) {
  QWidget* label = ControlWidgetOf(&dlg.status);
  ASSERT_NE(label, nullptr);
  dlg.status.SetWindowText(L"3 Errors Detected");
  const int textWidth = QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("3 Errors Detected"));
  // Counts the columns in [from, to) holding at least one pure red pixel; the break keeps a column
  // from counting twice.
  auto redColumns = [&](const QImage& img, int from, int to) {
    int n = 0;
    for (int x = from; x < to && x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (Pixel(img, x, y) == RGB(255, 0, 0)) {
          ++n;
          break;
        }
    return n;
  };
  QImage plain = label->grab().toImage();
  // The grab above painted the label, and painting is what asks the dialog for colours, so the
  // window has been recorded by now.
  EXPECT_EQ(dlg.ctlColorWnd, &dlg.status);
  EXPECT_EQ(redColumns(plain, 0, plain.width()), 0);

  dlg.redStatus = true;
  QImage red = label->grab().toImage();
  // The glyphs cover part of the red, so only a share is required: 17 characters are 119 pixels
  // wide, and more than 29 columns must show red.
  EXPECT_GT(redColumns(red, 0, textWidth), textWidth / 4);
  // Starts two pixels past the text to leave room for its edge; beyond that no column may be red.
  EXPECT_EQ(redColumns(red, textWidth + 2, red.width()), 0);
  EXPECT_EQ(Pixel(red, red.width() - 1, red.height() / 2), kFace);
}

// The summary line's red background, with the text black on it, under a
// dark desktop palette set before or after the dialog is built, and under a
// user's style sheet that sets dark backgrounds.
TEST(QtDarkDesktop, CtlColorRedKeepsBlackTextOnIt) {
  const QPalette saved = QApplication::palette();
  enum Desktop { kPaletteBefore, kPaletteAfter, kBackgroundSheetBefore };
  for (Desktop desktop : {kPaletteBefore, kPaletteAfter, kBackgroundSheetBefore}) {
    const bool before = desktop != kPaletteAfter;
    SCOPED_TRACE(desktop == kPaletteBefore  ? "palette set before"
                 : desktop == kPaletteAfter ? "palette set after"
                                            : "background sheet set before");
    if (desktop == kPaletteBefore) QApplication::setPalette(qt_looks::DarkPalette());
    if (desktop == kBackgroundSheetBefore)
      qApp->setStyleSheet(QStringLiteral("QWidget{background-color:#202020;color:#e0e0e0}"));
    {
      ProbeDialog dlg;
      ASSERT_TRUE(dlg.CreateModeless());
      if (!before) QApplication::setPalette(qt_looks::DarkPalette());
      afx_test::Pump(20);
      dlg.redStatus = true;
      dlg.status.SetWindowText(L"3 Errors Detected!");
      QWidget* label = ControlWidgetOf(&dlg.status);
      ASSERT_NE(label, nullptr);
      const int textWidth = QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("3 Errors Detected!"));
      const QImage img = label->grab().toImage();
      // Cropped to the text's width, so the face colour to its right does not enter into what is
      // judged.
      const qt_looks::Look text = qt_looks::LookOf(img.copy(0, 0, textWidth, img.height()));
      EXPECT_EQ(text.background, RGB(255, 0, 0));
      // The limit lies well below the grey level of the red, so only dark text can meet it, not
      // the background.
      EXPECT_LE(text.darkest, 30);  // red's own grey level is 76
      EXPECT_EQ(Pixel(img, img.width() - 1, img.height() / 2), kFace);
    }
    qApp->setStyleSheet(QString());
    // Put back in each round, so the next desktop starts from the original palette and without a
    // style sheet.
    QApplication::setPalette(saved);
  }
}

TEST_F(QtDialogTest, ScreenshotOfTheOpenedDialog) {
  const std::string path = std::string(QUORLIN_BUILD_DIR) + "/quorlin-linux.png";
  ASSERT_TRUE(afx_test::SaveScreenshot(&dlg, path.c_str()));
  // Read back from the file, so the checks cover what was written; a file that cannot be loaded
  // gives an image of width 0.
  QImage img(QString::fromStdString(path));
  EXPECT_EQ(img.width(), 572);
  EXPECT_EQ(img.height(), 403);
}

TEST(QtModal, EnterAndDeniedCancelKeepTheModalLoopAndEndDialogEndsIt) {
  ProbeDialog dlg;
  bool openAtSecondStep = false;
  dlg.onStep = [&](WPARAM step) {
    // All three requests are made inside the running modal loop and none may end it, as OnOK does
    // nothing and allowCancel is false. Step 2 is posted last and arrives only if the loop is
    // still running.
    if (step == 1) {
      afx_test::PressKey(&dlg, VK_RETURN);
      afx_test::PressKey(&dlg, VK_ESCAPE);
      afx_test::CloseBox(&dlg);
      dlg.PostMessage(WM_STEP, 2, 0);
    } else {
      openAtSecondStep = afx_test::IsOpen(&dlg);
      dlg.EndDialog(7);
    }
  };
  dlg.postStepInInit = true;  // the first step runs once the modal loop does
  const std::intptr_t result = dlg.DoModal();
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(openAtSecondStep);
  EXPECT_EQ(dlg.okCount, 1);
  // One for Esc and one for the close box.
  EXPECT_EQ(dlg.cancelCount, 2);
  EXPECT_FALSE(dlg.IsAttached());
}

TEST(QtModal, EndDialogDuringInitReturnsAtOnce) {
  ProbeDialog dlg;
  dlg.endInInit = true;
  // 5 is the value OnInitDialog passes to EndDialog when endInInit is set.
  EXPECT_EQ(dlg.DoModal(), 5);
  EXPECT_EQ(dlg.initCount, 1);
  EXPECT_FALSE(dlg.IsAttached());
}

TEST(QtBackend, IconColoursMetricsAndName) {
  HICON icon = afx_backend::LoadIcon(IDI_APP_ICON);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(afx_backend::LoadIcon(IDI_APP_ICON), icon);  // shared
  EXPECT_EQ(afx_backend::LoadIcon(999), nullptr);
  // On this backend an icon handle is a pointer to a QIcon, which lets the test look at the sizes
  // it holds.
  const QIcon* q = reinterpret_cast<const QIcon*>(icon);
  const QList<QSize> sizes = q->availableSizes();
  for (int s : {16, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;

  EXPECT_EQ(AfxGetSysColor(COLOR_BTNFACE), RGB(240, 240, 240));
  EXPECT_EQ(AfxGetSysColor(COLOR_BTNSHADOW), RGB(160, 160, 160));
  EXPECT_EQ(AfxGetSysColor(COLOR_BTNTEXT), RGB(0, 0, 0));
  EXPECT_EQ(AfxGetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(AfxGetSystemMetrics(SM_CYICON), 32);
  // The name of this test program's own executable, so renaming the build target means changing it
  // here.
  EXPECT_EQ(afx_backend::ExecutableBaseName(), L"qtui_test");
  EXPECT_TRUE(afx_backend::InitCommonControls(ICC_WIN95_CLASSES));

  ProbeDialog dlg;
  ASSERT_TRUE(dlg.CreateModeless());
  // SetIcon returns the icon it replaces, and the large (TRUE) and small (FALSE) ones are kept
  // apart: the first call for each gives null, and the second for the large one gives the icon set
  // before.
  EXPECT_EQ(dlg.SetIcon(icon, TRUE), nullptr);
  EXPECT_EQ(dlg.SetIcon(icon, FALSE), nullptr);
  EXPECT_EQ(dlg.SetIcon(icon, TRUE), icon);
  EXPECT_FALSE(DialogWidgetOf(&dlg)->windowIcon().isNull());
}

TEST(QtBackend, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int a, b, c, want;
  } cases[] = {{9, 7, 4, 16}, {9, 14, 8, 16}, {291, 7, 4, 509}, {230, 14, 8, 403},
               {2, 7, 4, 4},  {-2, 7, 4, -4}, {5, 7, 4, 9},     {16, 4, 7, 9}, {1, 1, 0, -1}};
  // Worked cases: 2 * 7 / 4 = 3.5 gives 4, -3.5 gives -4, 402.5 gives 403 and 509.25 gives 509. A
  // divisor of 0 gives -1 instead of a division error.
  for (const Case& c : cases) EXPECT_EQ(afx_qt::MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Comes after InitGoogleTest, which takes its own options out of argv, and before the tests run,
  // since they create widgets and those need the application object.
  afx_test::InitToolkit(argc, argv);
  return RUN_ALL_TESTS();
}
