// The dialog template as each build lays it out, checked as data: the Linux
// layout differs from the Windows one only in the geometry of the disk column
// and the dialog's width, and in neither layout does a control run into
// another, out of its frame or out of the dialog.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "framework/dialog_template.h"
#include "ui/resource.h"

namespace {

struct Box {
  int left, top, right, bottom;  // dialog units, right and bottom exclusive
};

// A control's box with a drop-down list closed: as high as the edits and
// buttons beside it (its template height is that of the dropped list).
Box BoxOf(const TemplateControl& c) {
  const int h = c.kind == ControlKind::kList ? 12 : c.h;
  return {c.x, c.y, c.x + c.w, c.y + h};
}

bool Overlap(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const Box& in, const Box& out) {
  return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}

std::string Name(const TemplateControl& c, int index) {
  std::ostringstream name;
  name << '#' << index << " id " << c.id << " \"";
  for (const wchar_t* p = c.text; *p; ++p) name << static_cast<char>(*p);
  name << '"';
  return name.str();
}

TEST(DialogLayout, LinuxDiffersOnlyInTheGeometryOfTheDiskColumnAndTheDialogsWidth) {
  const DialogTemplateInfo* win = FindDialogTemplate(IDD_MAIN_DIALOG, DialogLayout::kWindows);
  const DialogTemplateInfo* lin = FindDialogTemplate(IDD_MAIN_DIALOG, DialogLayout::kLinux);
  ASSERT_NE(win, nullptr);
  ASSERT_NE(lin, nullptr);
  EXPECT_EQ(std::wstring(lin->caption), win->caption);
  EXPECT_EQ(std::wstring(lin->fontName), win->fontName);
  EXPECT_EQ(lin->style, win->style);
  EXPECT_EQ(lin->exStyle, win->exStyle);
  EXPECT_EQ(lin->pointSize, win->pointSize);
  EXPECT_EQ(lin->h, win->h);
  EXPECT_GE(lin->w, win->w);
  ASSERT_EQ(lin->count, win->count);
  for (int i = 0; i < win->count; ++i) {
    const TemplateControl& w = win->controls[i];
    const TemplateControl& l = lin->controls[i];
    SCOPED_TRACE(Name(w, i));
    // Same control at the same place in the tab order.
    EXPECT_EQ(l.kind, w.kind);
    EXPECT_EQ(l.id, w.id);
    EXPECT_EQ(std::wstring(l.className), w.className);
    EXPECT_EQ(l.style, w.style);
    EXPECT_EQ(std::wstring(l.text), w.text);
    // Every row at its height; the memory and CPU panels laid out as on
    // Windows.
    EXPECT_EQ(l.y, w.y);
    EXPECT_EQ(l.h, w.h);
    if (w.x < 140) {
      EXPECT_EQ(l.x, w.x);
      EXPECT_EQ(l.w, w.w);
    }
  }
}

bool IsOneOf(int id, std::initializer_list<int> ids) {
  for (int i : ids)
    if (i == id) return true;
  return false;
}

// The drive lists gain 36 units; the disk frames, the status texts under the
// lists and the dialog grow by as much, the Start buttons, the speed texts
// and the version text move right by as much, and the rest of the disk
// column (lamps, titles, the Don't Sleep box) stays where it is.
TEST(DialogLayout, LinuxDiskColumnGrowsByWhatTheDriveListsGain) {
  constexpr int kGain = 60 - 24;
  const DialogTemplateInfo* win = FindDialogTemplate(IDD_MAIN_DIALOG, DialogLayout::kWindows);
  const DialogTemplateInfo* lin = FindDialogTemplate(IDD_MAIN_DIALOG, DialogLayout::kLinux);
  ASSERT_NE(win, nullptr);
  ASSERT_NE(lin, nullptr);
  EXPECT_EQ(lin->w, win->w + kGain);
  ASSERT_EQ(lin->count, win->count);
  int grown = 0, moved = 0;
  for (int i = 0; i < win->count; ++i) {
    const TemplateControl& w = win->controls[i];
    const TemplateControl& l = lin->controls[i];
    SCOPED_TRACE(Name(w, i));
    const bool grows = (w.kind == ControlKind::kFrame && w.x >= 140) ||
                       IsOneOf(w.id, {IDC_DISK1_DRIVE, IDC_DISK2_DRIVE, IDC_DISK3_DRIVE, IDC_DISK4_DRIVE,
                                      IDC_DISK5_DRIVE, IDC_DISK1_STATUS, IDC_DISK2_STATUS, IDC_DISK3_STATUS,
                                      IDC_DISK4_STATUS, IDC_DISK5_STATUS});
    const bool moves = IsOneOf(w.id, {IDC_DISK1_START, IDC_DISK2_START, IDC_DISK3_START, IDC_DISK4_START,
                                      IDC_DISK5_START, IDC_DISK1_SPEED, IDC_DISK2_SPEED, IDC_DISK3_SPEED,
                                      IDC_DISK4_SPEED, IDC_DISK5_SPEED}) ||
                       std::wstring(w.text) == L"Quorlin x64 V0.05";
    EXPECT_EQ(l.x, w.x + (moves ? kGain : 0));
    EXPECT_EQ(l.w, w.w + (grows ? kGain : 0));
    grown += grows;
    moved += moves;
  }
  EXPECT_EQ(grown, 15);  // five frames, lists and status texts
  EXPECT_EQ(moved, 11);  // five Start buttons and speed texts, the version
}

// The Linux drive lists are the width that holds the longest kernel names.
TEST(DialogLayout, LinuxDriveListsAreWiderThanTheWindowsOnes) {
  const DialogTemplateInfo* win = FindDialogTemplate(IDD_MAIN_DIALOG, DialogLayout::kWindows);
  const DialogTemplateInfo* lin = FindDialogTemplate(IDD_MAIN_DIALOG, DialogLayout::kLinux);
  ASSERT_NE(win, nullptr);
  ASSERT_NE(lin, nullptr);
  for (int id : {IDC_DISK1_DRIVE, IDC_DISK2_DRIVE, IDC_DISK3_DRIVE, IDC_DISK4_DRIVE, IDC_DISK5_DRIVE}) {
    for (int i = 0; i < win->count; ++i) {
      if (win->controls[i].id != id) continue;
      EXPECT_EQ(win->controls[i].w, 24) << id;
      EXPECT_EQ(lin->controls[i].w, 60) << id;
    }
  }
}

class LayoutTest : public ::testing::TestWithParam<DialogLayout> {};

TEST_P(LayoutTest, NoControlRunsIntoAnotherOrOutOfItsFrameOrTheDialog) {
  const DialogTemplateInfo* t = FindDialogTemplate(IDD_MAIN_DIALOG, GetParam());
  ASSERT_NE(t, nullptr);
  const Box dialog{0, 0, t->w, t->h};
  std::vector<Box> frames;
  for (int i = 0; i < t->count; ++i)
    if (t->controls[i].kind == ControlKind::kFrame) frames.push_back(BoxOf(t->controls[i]));
  for (int i = 0; i < t->count; ++i) {
    const TemplateControl& a = t->controls[i];
    const Box box = BoxOf(a);
    EXPECT_TRUE(Inside(box, dialog)) << Name(a, i) << " leaves the dialog";
    if (a.kind == ControlKind::kFrame) continue;
    // A control that starts in a frame ends in it.
    for (const Box& f : frames) {
      if (box.left >= f.left && box.left < f.right && box.top >= f.top && box.top < f.bottom) {
        EXPECT_TRUE(Inside(box, f)) << Name(a, i) << " runs out of its frame";
      }
    }
    for (int j = i + 1; j < t->count; ++j) {
      const TemplateControl& b = t->controls[j];
      if (b.kind == ControlKind::kFrame) continue;
      EXPECT_FALSE(Overlap(box, BoxOf(b))) << Name(a, i) << " runs into " << Name(b, j);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialog, LayoutTest, ::testing::Values(DialogLayout::kWindows, DialogLayout::kLinux),
                         [](const ::testing::TestParamInfo<DialogLayout>& info) {
                           return std::string(info.param == DialogLayout::kWindows ? "Windows" : "Linux");
                         });

}  // namespace
