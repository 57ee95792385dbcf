// The main dialog on the Qt backend at the scale the environment asks for
// (QT_SCALE_FACTOR: ctest runs this program at 100, 125, 150 and 175 %):
// every frame is drawn whole, its four edge lines there in the picture's
// device pixels, however the frame's edges fall between two pixels.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/dialog_template.h"
#include "framework/qt/qt_backend.h"
#include "framework/testing.h"
#include "tests/ui_test_app.h"
#include "ui/quorlin_dialog.h"

namespace {

constexpr COLORREF kFrame = RGB(100, 100, 100);  // COLOR_WINDOWFRAME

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
  std::vector<std::wstring> ListDrives() override { return {L"vda"}; }
  bool IsFixedDrive(const std::wstring&) override { return true; }
  bool SetSystemAwake(bool) override { return true; }
};

// The scale ctest asks for; 0 when none is asked for.
double AskedScale() {
  const char* factor = std::getenv("QT_SCALE_FACTOR");
  return factor && *factor ? std::atof(factor) : 0.0;
}

// Share of the pixels of row `y` (a column when `vertical`) from `from` to
// `to` that are in the frame colour.
double FrameShare(const QImage& img, bool vertical, int line, int from, int to) {
  int frame = 0, all = 0;
  for (int i = from; i <= to; ++i) {
    const int x = vertical ? line : i, y = vertical ? i : line;
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) continue;
    ++all;
    if (afx_qt::ToColorRef(img.pixelColor(x, y)) == kFrame) ++frame;
  }
  return all ? static_cast<double>(frame) / all : 0.0;
}

// The best line in the frame colour within a pixel of where the edge falls.
double BestLineNear(const QImage& img, bool vertical, double edge, int from, int to) {
  double best = 0.0;
  for (int line = static_cast<int>(std::floor(edge)) - 1; line <= static_cast<int>(std::ceil(edge)) + 1; ++line)
    best = std::max(best, FrameShare(img, vertical, line, from, to));
  return best;
}

TEST(DialogAtScale, EveryFrameIsDrawnWhole) {
  ASSERT_GT(AskedScale(), 0.0) << "QT_SCALE_FACTOR is not set: run this program through ctest";
  QuietFacts facts;
  CQuorlinDialog dlg;
  dlg.SetSystemFactsForTest(&facts);
  ASSERT_TRUE(dlg.CreateModeless());
  afx_test::Pump(50);
  auto* peer = dynamic_cast<afx_qt::DialogPeer*>(dlg.GetPeer());
  ASSERT_NE(peer, nullptr);
  const double scale = peer->Widget()->devicePixelRatioF();
  EXPECT_NEAR(scale, AskedScale(), 1e-6) << "the scale asked for is not the dialog's";
  const QImage shot = peer->Widget()->grab().toImage();
  const int percent = static_cast<int>(std::lround(scale * 100));
  shot.save(QString::fromStdString(std::string(QUORLIN_BUILD_DIR) + "/quorlin-linux-scale-" +
                                   std::to_string(percent) + ".png"));
  EXPECT_EQ(shot.width(), static_cast<int>(std::lround(peer->Widget()->width() * scale)));

  int frames = 0;
  for (int i = 0; i < peer->ControlCount(); ++i) {
    afx_qt::ControlPeer* c = peer->ControlAt(i);
    if (c->Template().kind != ControlKind::kFrame) continue;
    ++frames;
    const QRect g = c->Widget()->geometry();
    SCOPED_TRACE(testing::Message() << "frame " << i << " at " << g.x() << "," << g.y() << " " << g.width() << "x"
                                    << g.height() << ", " << percent << " %");
    // The edges in device pixels; each line is read along its middle, away
    // from the corners and the caption.
    const double left = g.left() * scale, top = g.top() * scale;
    const double right = (g.left() + g.width()) * scale - 1, bottom = (g.top() + g.height()) * scale - 1;
    const int x0 = static_cast<int>(left + (right - left) * 0.3), x1 = static_cast<int>(left + (right - left) * 0.9);
    const int y0 = static_cast<int>(top + (bottom - top) * 0.3), y1 = static_cast<int>(top + (bottom - top) * 0.9);
    EXPECT_GE(BestLineNear(shot, false, top, x0, x1), 0.95) << "no top edge";
    EXPECT_GE(BestLineNear(shot, false, bottom, x0, x1), 0.95) << "no bottom edge";
    EXPECT_GE(BestLineNear(shot, true, left, y0, y1), 0.95) << "no left edge";
    EXPECT_GE(BestLineNear(shot, true, right, y0, y1), 0.95) << "no right edge";
  }
  EXPECT_EQ(frames, 7);  // memory, CPU, five disks
  afx_test::PressKey(&dlg, VK_ESCAPE);
  afx_test::PumpUntil([&] { return !afx_test::IsOpen(&dlg); }, 3000);
}

}  // namespace
