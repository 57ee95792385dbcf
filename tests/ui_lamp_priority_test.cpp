// The lamp's drawing and the priority list's filling, on stand-in windows.
#include <gtest/gtest.h>

#include "tests/ui_fakes.h"
#include "ui/indicator.h"
#include "ui/thread_priority.h"

namespace {

struct LampCase {
  const char* name;
  int width, height;
  std::int32_t state;
  CRect box;
  int fill;  // 0 the button-shadow colour, else the fixed colour here
  COLORREF fixed;
};

class LampDrawTest : public ::testing::TestWithParam<LampCase> {};

TEST_P(LampDrawTest, DrawsTheBoxAndColoursAndLeavesTheContextAsFound) {
  const LampCase& c = GetParam();
  FakeWndPeer peer;
  peer.client_ = CRect(0, 0, c.width, c.height);
  CQRLIndicator lamp;
  lamp.SetPeer(&peer);
  lamp.m_nState = c.state;

  RecordingDCPeer surface;
  const COLORREF foundBk = RGB(1, 2, 3);
  CDC dc(&surface, foundBk);
  surface.SetBkColor(foundBk);
  CPen foundPen(PS_SOLID, 4, RGB(7, 8, 9));
  CBrush foundBrush(RGB(10, 11, 12));
  dc.SelectObject(&foundPen);
  dc.SelectObject(&foundBrush);

  // The request's own rectangle is not what the lamp sizes itself by.
  AfxDrawItem item{};
  item.pDC = &dc;
  item.pItem = &lamp;
  item.rcItem = CRect(100, 100, 300, 200);
  lamp.DrawItem(&item);

  ASSERT_EQ(surface.fills.size(), 1u);
  EXPECT_EQ(surface.fills[0].rect, CRect(0, 0, c.width, c.height));
  EXPECT_EQ(surface.fills[0].options, static_cast<UINT>(ETO_OPAQUE));
  EXPECT_EQ(surface.fills[0].bk, AfxGetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(surface.fills[0].textLength, 0);

  ASSERT_EQ(surface.ellipses.size(), 1u);
  const RecordingDCPeer::Shape& e = surface.ellipses[0];
  EXPECT_EQ(e.box, c.box);
  ASSERT_TRUE(e.hasPen && e.hasBrush);
  EXPECT_EQ(e.penStyle, PS_SOLID);
  EXPECT_EQ(e.penWidth, 1);
  EXPECT_EQ(e.penColor, AfxGetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(e.brushColor, c.fill == 0 ? AfxGetSysColor(COLOR_BTNSHADOW) : c.fixed);

  // As found: the same pen, brush and background colour, in the context and
  // on the surface.
  EXPECT_EQ(dc.GetCurrentPen(), &foundPen);
  EXPECT_EQ(dc.GetCurrentBrush(), &foundBrush);
  EXPECT_EQ(dc.GetBkColor(), foundBk);
  EXPECT_EQ(surface.pen(), &foundPen);
  EXPECT_EQ(surface.brush(), &foundBrush);
  EXPECT_EQ(surface.bk(), foundBk);
  lamp.SetPeer(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Lamp, LampDrawTest,
    ::testing::Values(
        LampCase{"Off15", 15, 15, 0, CRect(2, 2, 12, 12), 0, 0},
        LampCase{"Active15", 15, 15, 1, CRect(2, 2, 12, 12), 1, 0x0000FF00},
        LampCase{"Paused15", 15, 15, 2, CRect(2, 2, 12, 12), 1, 0x0000F0FF},
        LampCase{"Unknown15", 15, 15, 3, CRect(2, 2, 12, 12), 0, 0},
        LampCase{"Negative15", 15, 15, -1, CRect(2, 2, 12, 12), 0, 0},
        LampCase{"Off16", 16, 16, 0, CRect(3, 3, 13, 13), 0, 0},
        LampCase{"Active16", 16, 16, 1, CRect(3, 3, 13, 13), 1, 0x0000FF00},
        LampCase{"Paused16", 16, 16, 2, CRect(3, 3, 13, 13), 1, 0x0000F0FF},
        LampCase{"Unknown16", 16, 16, 42, CRect(3, 3, 13, 13), 0, 0},
        // Not square, sides not multiples of 2 or 3: centre (10, 3), half-axes 7 and 2.
        LampCase{"Wide21x7", 21, 7, 1, CRect(3, 1, 17, 5), 1, 0x0000FF00}),
    [](const ::testing::TestParamInfo<LampCase>& info) { return std::string(info.param.name); });

TEST(Lamp, StartsOffAndIsKnownByItsRuntimeClass) {
  CQRLIndicator lamp;
  EXPECT_EQ(lamp.m_nState, kIndicatorOff);
  EXPECT_STREQ(lamp.GetRuntimeClass()->m_lpszClassName, "CQRLIndicator");
  EXPECT_TRUE(lamp.IsKindOf(RUNTIME_CLASS(CQRLIndicator)));
  EXPECT_TRUE(lamp.IsKindOf(RUNTIME_CLASS(CWnd)));
  CWnd plain;
  EXPECT_FALSE(plain.IsKindOf(RUNTIME_CLASS(CQRLIndicator)));
}

TEST(Lamp, SameStateTwiceDrawsTheSamePicture) {
  FakeWndPeer peer;
  peer.client_ = CRect(0, 0, 15, 15);
  CQRLIndicator lamp;
  lamp.SetPeer(&peer);
  lamp.m_nState = kIndicatorPaused;
  RecordingDCPeer surface;
  CDC dc(&surface);
  AfxDrawItem item{};
  item.pDC = &dc;
  lamp.DrawItem(&item);
  lamp.DrawItem(&item);
  ASSERT_EQ(surface.ellipses.size(), 2u);
  EXPECT_EQ(surface.ellipses[0].box, surface.ellipses[1].box);
  EXPECT_EQ(surface.ellipses[0].brushColor, surface.ellipses[1].brushColor);
  lamp.SetPeer(nullptr);
}

struct FillCase {
  const char* name;
  std::int32_t priority;
  int selected;  // CB_ERR: none
};

class PriorityFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(PriorityFillTest, FourRowsInTableOrderWithTheMatchingRowSelected) {
  FakeWndPeer peer;
  CThreadPriorityComboBox list;
  list.SetPeer(&peer);
  // A list that held something before: Fill replaces it, and twice over.
  peer.AddString(L"left over");
  peer.SetCurSel(0);
  list.Fill(THREAD_PRIORITY_NORMAL);
  list.Fill(GetParam().priority);

  const wchar_t* names[] = {L"Normal", L"Below Normal", L"Lowest", L"Idle"};
  ASSERT_EQ(list.GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    CString text;
    list.GetLBText(i, text);
    EXPECT_EQ(text, names[i]) << "row " << i;
  }
  EXPECT_EQ(list.GetCurSel(), GetParam().selected);
  list.SetPeer(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Priority, PriorityFillTest,
    ::testing::Values(FillCase{"Normal", 0, 0}, FillCase{"BelowNormal", -1, 1}, FillCase{"Lowest", -2, 2},
                      FillCase{"Idle", -15, 3}, FillCase{"AboveNormal", 1, CB_ERR},
                      FillCase{"Highest", 2, CB_ERR}, FillCase{"BetweenRows", -3, CB_ERR}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(PriorityTable, RowsAndRuntimeClass) {
  const std::int32_t values[] = {0, -1, -2, -15};
  for (int i = 0; i < kThreadPriorityCount; ++i) EXPECT_EQ(ThreadPriorityTable[i].value, values[i]);
  CThreadPriorityComboBox list;
  EXPECT_STREQ(list.GetRuntimeClass()->m_lpszClassName, "CThreadPriorityComboBox");
  EXPECT_EQ(list.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CComboBox));
}

}  // namespace
