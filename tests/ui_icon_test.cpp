// The dialog's icon: set as the window's big and small icon when it opens,
// given as the picture for dragging the minimised window, and drawn centred
// in the client area while the window is minimised. On stand-in windows, so
// the minimised state and the paint context are the test's to choose.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/app.h"
#include "tests/ui_fakes.h"
#include "ui/quorlin_dialog.h"
#include "ui/resource.h"

namespace {

class QuietFacts : public SystemFacts {
 public:
  bool AvailablePhysicalMemory(std::uint64_t*, std::uint64_t*) override { return false; }
  bool ProcessorCount(int*) override { return false; }
  std::vector<std::wstring> ListDrives() override { return {}; }
  bool IsFixedDrive(const std::wstring&) override { return false; }
  bool SetSystemAwake(bool) override { return true; }
};

// A dialog window with a chosen minimised state and client size; it records
// the icons it is given, the messages left to its default handling, and what
// each paint context it hands out draws.
class FakeDialogPeer : public FakeWndPeer {
 public:
  // A paint context that reports its drawing to the window when it ends.
  class PaintSurface : public RecordingDCPeer {
   public:
    explicit PaintSurface(FakeDialogPeer* wnd) : m_wnd(wnd) { handle = 0x5AD; }
    ~PaintSurface() override {
      m_wnd->paints.push_back({handle, icons});
    }

   private:
    FakeDialogPeer* m_wnd;
  };
  struct Paint {
    WPARAM handle;
    std::vector<RecordingDCPeer::Icon> icons;
  };
  struct Message {
    UINT message;
    WPARAM wParam;
  };

  bool IsMinimized() const override { return minimized; }
  HICON SetIcon(HICON icon, bool big) override {
    HICON& slot = big ? bigIcon : smallIcon;
    HICON previous = slot;
    slot = icon;
    return previous;
  }
  LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM) override {
    defaults.push_back({message, wParam});
    return 0;
  }
  CDCPeer* BeginPaint() override { return new PaintSurface(this); }

  bool minimized = false;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  std::vector<Message> defaults;
  std::vector<Paint> paints;
};

class IconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appIcon = AfxGetApp()->LoadIcon(IDI_APP_ICON);
    ASSERT_NE(appIcon, nullptr) << "icon 130 is not among the program's resources";
    dlg = std::make_unique<CQuorlinDialog>();
    dlg->SetSystemFactsForTest(&facts);
  }
  // The window without the dialog's opening (paint and drag requests only).
  void Attach() {
    dlg->SetPeer(&peer);
    peer.SetOwner(dlg.get());
  }
  void TearDown() override { dlg.reset(); }

  QuietFacts facts;
  FakeDialogPeer peer;  // outlives the dialog
  std::unique_ptr<CQuorlinDialog> dlg;
  HICON appIcon = nullptr;
};

TEST_F(IconTest, OpeningSetsTheBigAndTheSmallIcon) {
  dlg->AttachAndInit(&peer);
  EXPECT_EQ(peer.bigIcon, appIcon);
  EXPECT_EQ(peer.smallIcon, appIcon);
}

TEST_F(IconTest, DraggingTheMinimisedWindowShowsTheIcon) {
  Attach();
  EXPECT_EQ(reinterpret_cast<HICON>(dlg->SendMessage(WM_QUERYDRAGICON)), appIcon);
}

struct CentreCase {
  int width, height;
};

// Centred with the quotient truncated toward zero, also where the client area
// is smaller than the icon.
TEST_F(IconTest, MinimisedPaintErasesTheIconBackgroundAndDrawsTheIconCentred) {
  const int cx = AfxGetSystemMetrics(SM_CXICON), cy = AfxGetSystemMetrics(SM_CYICON);
  ASSERT_GT(cx, 0);
  ASSERT_GT(cy, 0);
  const CentreCase cases[] = {{100, 61}, {cx, cy}, {cx + 1, cy + 2}, {20, 10}, {0, 0}};
  Attach();
  peer.minimized = true;
  for (const CentreCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    peer.client_ = CRect(0, 0, c.width, c.height);
    peer.paints.clear();
    peer.defaults.clear();
    dlg->SendMessage(WM_PAINT);
    ASSERT_EQ(peer.paints.size(), 1u);
    const FakeDialogPeer::Paint& paint = peer.paints[0];
    // The background first, through the paint context.
    ASSERT_EQ(peer.defaults.size(), 1u);
    EXPECT_EQ(peer.defaults[0].message, static_cast<UINT>(WM_ICONERASEBKGND));
    EXPECT_EQ(peer.defaults[0].wParam, paint.handle);
    ASSERT_EQ(paint.icons.size(), 1u);
    EXPECT_EQ(paint.icons[0].icon, appIcon);
    EXPECT_EQ(paint.icons[0].x, (c.width - cx + 1) / 2);
    EXPECT_EQ(paint.icons[0].y, (c.height - cy + 1) / 2);
  }
}

TEST_F(IconTest, PaintWhileNotMinimisedIsTheDialogsOwn) {
  Attach();
  peer.client_ = CRect(0, 0, 100, 61);
  dlg->SendMessage(WM_PAINT);
  EXPECT_TRUE(peer.paints.empty()) << "no icon drawn";
  ASSERT_EQ(peer.defaults.size(), 1u);
  EXPECT_EQ(peer.defaults[0].message, static_cast<UINT>(WM_PAINT));
}

}  // namespace
