// The main dialog on the Qt backend as a desktop can upset it: a dark
// application palette or style sheet (a dark desktop theme), set before or
// after the dialog is built, or another style, must not change a colour of
// it; and the Auto box changed through the accessibility interface (what
// screen readers use) must run the panel's handler as a click does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPalette>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/dialog_template.h"
#include "framework/qt/qt_backend.h"
#include "framework/testing.h"
#include "tests/support/qt_looks.h"
#include "tests/ui_test_app.h"
#include "ui/quorlin_dialog.h"

namespace {

using qt_looks::DarkPalette;
using qt_looks::Look;
using qt_looks::LookOf;

constexpr COLORREF kFace = RGB(240, 240, 240);        // COLOR_BTNFACE
constexpr COLORREF kWindow = RGB(255, 255, 255);      // COLOR_WINDOW, an edit's base
constexpr COLORREF kShadow = RGB(160, 160, 160);      // COLOR_BTNSHADOW, a lamp that is off
constexpr COLORREF kFrame = RGB(100, 100, 100);       // COLOR_WINDOWFRAME, a black frame
constexpr COLORREF kButtonText = RGB(0, 0, 0);        // COLOR_BTNTEXT, a lamp's outline

class QuietFacts : public SystemFacts {
 public:
  bool AvailablePhysicalMemory(std::uint64_t* pages, std::uint64_t* pageSize) override {
    *pages = 2560;
    *pageSize = 4096;
    return true;
  }
  bool ProcessorCount(int* count) override {
    *count = 4;
    return true;
  }
  std::vector<std::wstring> ListDrives() override { return {L"vda", L"loop0"}; }
  bool IsFixedDrive(const std::wstring&) override { return true; }
  bool SetSystemAwake(bool) override { return true; }
};

// The dialog, counting the Auto box's click notices as they reach it.
class CountingDialog : public CQuorlinDialog {
 public:
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_MEM_AUTO && HIWORD(wParam) == BN_CLICKED) ++autoClicks;
    return CQuorlinDialog::OnWndMsg(message, wParam, lParam, pResult);
  }
  int autoClicks = 0;
};

COLORREF Pixel(const QImage& img, int x, int y) { return afx_qt::ToColorRef(img.pixelColor(x, y)); }

// Text is dark on a light background: black on the face or the window
// colour, grey (COLOR_GRAYTEXT, 109) on a disabled edit's face.
constexpr int kDarkText = 80;
constexpr int kGreyText = 140;

enum class When {
  kBeforeTheDialog,
  kAfterTheDialog,
  kStyleSheetBeforeTheDialog,
  kStyleSheetAfterTheDialog,
  kBothBeforeTheDialog,  // as a desktop tool that sets both for every program
  // A user's sheet that also sets the background of every widget.
  kBackgroundSheetBeforeTheDialog,
  kBackgroundSheetAfterTheDialog,
  // The same, rule by rule for each kind of control.
  kTypedBackgroundSheetBeforeTheDialog,
};

// What a dark desktop's style sheet would say of colours.
constexpr char kDarkSheet[] =
    "* { color: rgb(238, 238, 236); selection-color: rgb(238, 238, 236);"
    " selection-background-color: rgb(21, 83, 158); }";

// A user's dark sheet that sets background colours too, as people write one.
constexpr char kBackgroundSheet[] = "QWidget{background-color:#202020;color:#e0e0e0}";
constexpr char kTypedBackgroundSheet[] =
    "QDialog, QLabel, QPushButton, QCheckBox, QComboBox, QLineEdit, QListView"
    " { background-color: #202020; color: #e0e0e0; }"
    " QPushButton:disabled, QLineEdit:disabled { background-color: #101010; color: #808080; }";

const char* Name(When when) {
  switch (when) {
    case When::kBeforeTheDialog:
      return "PaletteBeforeTheDialog";
    case When::kAfterTheDialog:
      return "PaletteAfterTheDialog";
    case When::kStyleSheetBeforeTheDialog:
      return "StyleSheetBeforeTheDialog";
    case When::kStyleSheetAfterTheDialog:
      return "StyleSheetAfterTheDialog";
    case When::kBothBeforeTheDialog:
      return "PaletteAndStyleSheetBeforeTheDialog";
    case When::kBackgroundSheetBeforeTheDialog:
      return "BackgroundSheetBeforeTheDialog";
    case When::kBackgroundSheetAfterTheDialog:
      return "BackgroundSheetAfterTheDialog";
    case When::kTypedBackgroundSheetBeforeTheDialog:
      return "TypedBackgroundSheetBeforeTheDialog";
  }
  return "";
}

class DarkDesktopTest : public ::testing::TestWithParam<When> {
 protected:
  void SetUp() override {
    saved_ = QApplication::palette();
    if (GetParam() == When::kBeforeTheDialog || GetParam() == When::kBothBeforeTheDialog)
      QApplication::setPalette(DarkPalette());
    if (GetParam() == When::kStyleSheetBeforeTheDialog || GetParam() == When::kBothBeforeTheDialog)
      qApp->setStyleSheet(QString::fromLatin1(kDarkSheet));
    if (GetParam() == When::kBackgroundSheetBeforeTheDialog)
      qApp->setStyleSheet(QString::fromLatin1(kBackgroundSheet));
    if (GetParam() == When::kTypedBackgroundSheetBeforeTheDialog)
      qApp->setStyleSheet(QString::fromLatin1(kTypedBackgroundSheet));
    dlg_.SetSystemFactsForTest(&facts_);
    ASSERT_TRUE(dlg_.CreateModeless());
    afx_test::Pump(50);
    if (GetParam() == When::kAfterTheDialog) QApplication::setPalette(DarkPalette());
    if (GetParam() == When::kStyleSheetAfterTheDialog) qApp->setStyleSheet(QString::fromLatin1(kDarkSheet));
    if (GetParam() == When::kBackgroundSheetAfterTheDialog)
      qApp->setStyleSheet(QString::fromLatin1(kBackgroundSheet));
    afx_test::Pump(50);
    peer_ = dynamic_cast<afx_qt::DialogPeer*>(dlg_.GetPeer());
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    if (afx_test::IsOpen(&dlg_)) {
      afx_test::PressKey(&dlg_, VK_ESCAPE);
      afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg_); }, 5000);
    }
    qApp->setStyleSheet(QString());
    QApplication::setPalette(saved_);
  }
  QWidget* WidgetOf(int id) {
    afx_qt::ControlPeer* c = peer_->ControlById(id);
    return c ? c->Widget() : nullptr;
  }

  QPalette saved_;
  QuietFacts facts_;
  CountingDialog dlg_;
  afx_qt::DialogPeer* peer_ = nullptr;
};

TEST_P(DarkDesktopTest, EveryControlKeepsTheSystemColours) {
  // Texts for the values, which a run writes; the size box stays disabled
  // (Auto is ticked) with a text in it.
  for (int id : {IDC_MEM_STARTED, IDC_MEM_LAST_COMPARE, IDC_MEM_COPY_TIME, IDC_MEM_COPY_SPEED,
                 IDC_MEM_COMPARE_TIME, IDC_MEM_COMPARE_SPEED, IDC_MEM_COUNT, IDC_MEM_ERRORS,
                 IDC_DISK1_SPEED, IDC_DISK1_STATUS, IDC_STATUS_LINE})
    dlg_.GetDlgItem(id)->SetWindowText(L"12:34:56");
  dlg_.GetDlgItem(IDC_MEM_SIZE)->SetWindowText(L"2048");
  ASSERT_FALSE(dlg_.GetDlgItem(IDC_MEM_SIZE)->IsWindowEnabled());
  afx_test::Pump(20);

  const QImage shot = peer_->Widget()->grab().toImage();
  const std::string path = std::string(QUORLIN_BUILD_DIR) + "/quorlin-linux-dark-" + Name(GetParam()) + ".png";
  shot.save(QString::fromStdString(path));
  EXPECT_EQ(Pixel(shot, shot.width() - 3, shot.height() - 3), kFace);  // the dialog's own background

  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_NE(t, nullptr);
  int checked = 0;
  for (int i = 0; i < peer_->ControlCount(); ++i) {
    afx_qt::ControlPeer* c = peer_->ControlAt(i);
    const TemplateControl& tc = c->Template();
    SCOPED_TRACE(testing::Message() << "control " << i << " id " << tc.id << " \"" << CString(tc.text).ToUtf8()
                                    << "\"");
    // The dialog's font too: a style sheet's polish must not put the
    // desktop's font in.
    EXPECT_EQ(c->Widget()->font().family(), peer_->Widget()->font().family());
    EXPECT_EQ(c->Widget()->font().pointSize(), peer_->Widget()->font().pointSize());
    const QRect box = c->Widget()->geometry();
    const QImage img = shot.copy(box);
    const Look look = LookOf(img);
    switch (tc.kind) {
      case ControlKind::kLabel:
      case ControlKind::kLabelCentered:
      case ControlKind::kValue:
      case ControlKind::kCheckBox:
        if (c->GetText().IsEmpty()) continue;
        EXPECT_EQ(look.background, kFace);
        EXPECT_LE(look.darkest, kDarkText);
        break;
      case ControlKind::kEdit:
        if (c->GetText().IsEmpty()) continue;
        if (c->IsEnabled()) {
          EXPECT_EQ(look.background, kWindow);
          EXPECT_LE(look.darkest, kDarkText);
        } else {
          // Grey text, not black: the disabled group's colour.
          EXPECT_EQ(look.background, kFace);
          EXPECT_LE(look.darkest, kGreyText);
          EXPECT_GT(look.darkest, kDarkText);
        }
        break;
      case ControlKind::kButton:
      case ControlKind::kList:
        // A raised face with dark text (a closed list: its selected row).
        if (c->GetText().IsEmpty()) continue;
        EXPECT_GE(look.median, 200);
        EXPECT_LE(look.darkest, kDarkText);
        break;
      case ControlKind::kLamp:
        // Off: a grey disc outlined in the button-text colour on the face.
        EXPECT_EQ(Pixel(img, 0, 0), kFace);
        EXPECT_EQ(Pixel(img, img.width() / 2, img.height() / 2), kShadow);
        EXPECT_EQ(Pixel(img, img.width() / 2, (img.height() - img.height() / 3 * 2) / 2), kButtonText);
        break;
      case ControlKind::kFrame:
        EXPECT_EQ(Pixel(img, 0, img.height() / 2), kFrame);
        EXPECT_EQ(Pixel(img, img.width() - 1, img.height() / 2), kFrame);
        EXPECT_EQ(Pixel(img, img.width() / 2, 0), kFrame);
        EXPECT_EQ(Pixel(img, img.width() / 2, img.height() - 1), kFrame);
        break;
    }
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

TEST_P(DarkDesktopTest, DroppedListKeepsTheSystemColours) {
  auto* combo = qobject_cast<QComboBox*>(WidgetOf(IDC_MEM_PRIORITY));
  ASSERT_NE(combo, nullptr);
  combo->showPopup();
  afx_test::Pump(50);
  QWidget* popup = combo->view()->window();
  ASSERT_NE(popup, peer_->Widget());
  ASSERT_TRUE(popup->isVisible());
  const QImage img = popup->grab().toImage();
  img.save(QString::fromStdString(std::string(QUORLIN_BUILD_DIR) + "/quorlin-linux-dark-list-" + Name(GetParam()) +
                                  ".png"));
  combo->hidePopup();
  const Look look = LookOf(img);
  EXPECT_GE(look.median, 200);
  EXPECT_LE(look.darkest, kDarkText);
  // The palette itself, which every row and the frame are drawn from.
  EXPECT_EQ(afx_qt::ToColorRef(combo->view()->palette().color(QPalette::Active, QPalette::Text)), RGB(0, 0, 0));
  EXPECT_EQ(afx_qt::ToColorRef(popup->palette().color(QPalette::Active, QPalette::Window)),
            afx_qt::ToColorRef(afx_qt::SystemColorPalette().color(QPalette::Active, QPalette::Window)));
}

INSTANTIATE_TEST_SUITE_P(Palette, DarkDesktopTest,
                         ::testing::Values(When::kBeforeTheDialog, When::kAfterTheDialog,
                                           When::kStyleSheetBeforeTheDialog, When::kStyleSheetAfterTheDialog,
                                           When::kBothBeforeTheDialog, When::kBackgroundSheetBeforeTheDialog,
                                           When::kBackgroundSheetAfterTheDialog,
                                           When::kTypedBackgroundSheetBeforeTheDialog),
                         [](const auto& info) { return std::string(Name(info.param)); });

// Every role of every colour group is the system colour table's, also the
// roles no control of the dialog draws with yet: none is left to the
// application palette (here a dark one) to fill in.
TEST(DarkDesktop, TheSystemColourPaletteSetsEveryRoleOfEveryGroup) {
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(DarkPalette());
  const QPalette p = afx_qt::SystemColorPalette();
  QApplication::setPalette(saved);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto role = static_cast<QPalette::ColorRole>(r);
      if (role == QPalette::NoRole) continue;
      EXPECT_TRUE(p.isBrushSet(group, role)) << "group " << group << ", role " << r;
    }
}

// The same picture, pixel for pixel, under another desktop style and a dark
// palette as under the defaults.
TEST(DarkDesktop, TheDialogLooksTheSameUnderAnotherStyle) {
  QuietFacts facts;
  auto picture = [&] {
    CountingDialog dlg;
    dlg.SetSystemFactsForTest(&facts);
    if (!dlg.CreateModeless()) return QImage();
    afx_test::Pump(50);
    auto* peer = dynamic_cast<afx_qt::DialogPeer*>(dlg.GetPeer());
    return peer ? peer->Widget()->grab().toImage() : QImage();
  };
  const QImage plain = picture();
  ASSERT_FALSE(plain.isNull());

  const QString savedStyle = QApplication::style()->name();
  const QPalette savedPalette = QApplication::palette();
  ASSERT_NE(QApplication::setStyle(QStringLiteral("Windows")), nullptr);
  QApplication::setPalette(DarkPalette());
  const QImage themed = picture();
  QApplication::setStyle(savedStyle);
  QApplication::setPalette(savedPalette);
  ASSERT_EQ(themed.size(), plain.size());
  int differing = 0;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x)
      if (plain.pixel(x, y) != themed.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);
}

// ---- the Auto box through the accessibility interface

class AccessibleAutoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg_.SetSystemFactsForTest(&facts_);
    ASSERT_TRUE(dlg_.CreateModeless());
    afx_test::Pump(20);
    auto* peer = dynamic_cast<afx_qt::DialogPeer*>(dlg_.GetPeer());
    ASSERT_NE(peer, nullptr);
    box_ = qobject_cast<QAbstractButton*>(peer->ControlById(IDC_MEM_AUTO)->Widget());
    ASSERT_NE(box_, nullptr);
  }
  void TearDown() override {
    if (afx_test::IsOpen(&dlg_)) {
      afx_test::PressKey(&dlg_, VK_ESCAPE);
      afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg_); }, 5000);
    }
  }
  bool Ticked() { return static_cast<CButton*>(dlg_.GetDlgItem(IDC_MEM_AUTO))->GetCheck() == BST_CHECKED; }
  bool SizeEnabled() { return dlg_.GetDlgItem(IDC_MEM_SIZE)->IsWindowEnabled() != FALSE; }

  QuietFacts facts_;
  CountingDialog dlg_;
  QAbstractButton* box_ = nullptr;
};

TEST_F(AccessibleAutoTest, ToggleAndPressActionsRunTheHandlerOnceEach) {
  QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(box_);
  ASSERT_NE(acc, nullptr);
  QAccessibleActionInterface* actions = acc->actionInterface();
  ASSERT_NE(actions, nullptr);
  ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  ASSERT_TRUE(Ticked());
  ASSERT_FALSE(SizeEnabled());

  const QString toggle = QAccessibleActionInterface::toggleAction();
  const QString press = QAccessibleActionInterface::pressAction();
  int expected = 0;
  for (const QString& action : {toggle, toggle, press, press, toggle}) {
    SCOPED_TRACE(action.toStdString());
    const bool before = Ticked();
    actions->doAction(action);
    ++expected;
    // The press action clicks after a short delay, as a mouse click looks.
    EXPECT_TRUE(afx_test::PumpUntil([&] { return dlg_.autoClicks >= expected; }, 2000));
    afx_test::Pump(150);
    EXPECT_EQ(dlg_.autoClicks, expected);
    EXPECT_NE(Ticked(), before);
    EXPECT_EQ(SizeEnabled(), !Ticked());
    EXPECT_EQ(acc->state().checked != 0, Ticked());
  }
}

}  // namespace
