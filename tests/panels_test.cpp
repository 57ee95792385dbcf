// The memory, CPU and disk panels driven through the real dialog as a user
// would, with real testers (memory blocks of a few MB, fake volumes for the
// disk runs) and chosen system facts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <string>
#include <thread>

#include "panels_fixture.h"
#include "platform/clock.h"
#include "tests/ui_time_zone.h"

namespace {

// "h:mm:ss" with an hour of one or two digits.
bool IsClockText(const CString& t) {
  const std::wstring s = t.str();
  const std::size_t colon = s.find(L':');
  if (colon == std::wstring::npos || colon < 1 || colon > 2 || s.size() != colon + 6) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool sep = i == colon || i == colon + 3;
    if (sep ? s[i] != L':' : !std::iswdigit(s[i])) return false;
  }
  return true;
}

// Whether `text` is the clock time in Tokyo (UTC+9, no summer time) of some
// second from `from` to `to`.
bool IsTokyoTimeBetween(const CString& text, std::int64_t from, std::int64_t to) {
  for (std::int64_t t = from; t <= to; ++t) {
    CString expected;
    expected.Format(L"%d:%02d:%02d", static_cast<int>((t / 3600 + 9) % 24),
                    static_cast<int>(t / 60 % 60), static_cast<int>(t % 60));
    if (text == expected) return true;
  }
  return false;
}

bool EndsWith(const CString& t, const wchar_t* tail) {
  const std::wstring s = t.str(), e = tail;
  return s.size() > e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// The error count of a disk status text, -1 when the text has none.
long long ErrorsIn(const CString& t) {
  const int slash = t.Find(L" / ");
  if (slash < 0) return -1;
  return std::wcstoll(t.GetString() + slash + 3, nullptr, 10);
}

// "%.2f GB Read / %lld Error%s" with the suffix only when the count is not 1.
bool IsDiskStatusText(const CString& t) {
  const long long errors = ErrorsIn(t);
  const int read = t.Find(L" GB Read / ");
  if (errors < 0 || read < 4 || t.GetAt(read - 3) != L'.') return false;
  CString tail;
  tail.Format(L" GB Read / %lld Error%s", errors, errors == 1 ? L"" : L"s");
  return EndsWith(t, tail.GetString());
}

// ---------------------------------------------------------------- memory

class MemoryPanelTest : public PanelTest {
 protected:
  // Auto unticked and a typed size; the wait as given.
  void ManualSize(const wchar_t* size, const wchar_t* wait) {
    Click(IDC_MEM_AUTO);
    ASSERT_EQ(Enabled(IDC_MEM_SIZE), true) << "unticking Auto enables the size box";
    Type(IDC_MEM_SIZE, size);
    Type(IDC_MEM_WAIT, wait);
  }
  void ExpectInputsEnabled(bool enabled, bool sizeEnabled) {
    EXPECT_EQ(Enabled(IDC_MEM_AUTO), enabled);
    EXPECT_EQ(Enabled(IDC_MEM_WAIT), enabled);
    EXPECT_EQ(Enabled(IDC_MEM_PRIORITY), enabled);
    EXPECT_EQ(Enabled(IDC_MEM_SIZE), sizeEnabled);
    EXPECT_TRUE(Enabled(IDC_MEM_START));
  }
  // The background the summary line's text gets, as the dialog's ctl-colour
  // handler leaves it in a context starting white.
  COLORREF SummaryBackground(int id = IDC_STATUS_LINE) {
    CDC dc(nullptr, RGB(255, 255, 255));
    AfxCtlColor request{&dc, dlg.GetDlgItem(id), CTLCOLOR_STATIC, nullptr};
    dlg.SendMessage(WM_AFX_CTLCOLOR, 0, reinterpret_cast<LPARAM>(&request));
    return dc.GetBkColor();
  }
};

TEST_F(MemoryPanelTest, AutoTickEnablesAndDisablesTheSizeBoxAtOnce) {
  OPEN_DIALOG_OR_SKIP();
  EXPECT_FALSE(Enabled(IDC_MEM_SIZE));
  Click(IDC_MEM_AUTO);
  EXPECT_TRUE(Enabled(IDC_MEM_SIZE));
  Click(IDC_MEM_AUTO);
  EXPECT_FALSE(Enabled(IDC_MEM_SIZE));
}

TEST_F(MemoryPanelTest, ManualRunShowsFiguresAndStopRestoresTheInputs) {
  OPEN_DIALOG_OR_SKIP();
  ManualSize(L"4", L"5.0");  // the long wait holds the run before its first compare
  Click(IDC_MEM_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(factory.triedSizes, std::vector<int>{4});
  EXPECT_TRUE(IsClockText(Text(IDC_MEM_STARTED))) << Utf8(IDC_MEM_STARTED);
  EXPECT_EQ(Text(IDC_MEM_START), CString(L"Stop"));
  ExpectInputsEnabled(false, false);

  // The first update writes Count, Errors and the summary line, because the
  // start set the last shown counts to -1.
  ASSERT_TRUE(PumpUntil([&] { return !Text(IDC_MEM_COUNT).IsEmpty(); }));
  EXPECT_EQ(Text(IDC_MEM_COUNT), CString(L"0"));
  EXPECT_EQ(Text(IDC_MEM_ERRORS), CString(L"0"));
  EXPECT_EQ(Text(IDC_STATUS_LINE), CString(L"0 Errors Detected."));
  EXPECT_NE(SummaryBackground(), RGB(255, 0, 0));
  // After the copy pass: paused (yellow) in the wait, with the copy figures.
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_MEM_LAMP) == kIndicatorPaused; }));
  ASSERT_TRUE(PumpUntil([&] { return !Text(IDC_MEM_COPY_SPEED).IsEmpty(); }));
  EXPECT_TRUE(EndsWith(Text(IDC_MEM_COPY_TIME), L"sec")) << Utf8(IDC_MEM_COPY_TIME);
  EXPECT_TRUE(EndsWith(Text(IDC_MEM_COPY_SPEED), L" GB/s")) << Utf8(IDC_MEM_COPY_SPEED);
  EXPECT_TRUE(Text(IDC_MEM_LAST_COMPARE).IsEmpty()) << "no compare has ended yet";

  const CString started = Text(IDC_MEM_STARTED);
  const CString copyTime = Text(IDC_MEM_COPY_TIME);
  Click(IDC_MEM_START);  // Stop, during the wait
  EXPECT_EQ(Text(IDC_MEM_START), CString(L"Start"));
  ExpectInputsEnabled(true, true);
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_MEM_LAMP) == kIndicatorOff; }))
      << "the stopped notice turns the lamp off";
  // The texts keep their last values.
  EXPECT_EQ(Text(IDC_MEM_STARTED), started);
  EXPECT_EQ(Text(IDC_MEM_COPY_TIME), copyTime);
  EXPECT_EQ(Text(IDC_MEM_COUNT), CString(L"0"));

  // An update notice after Stop finds no tester and changes nothing.
  const int lampDraws = dlg.draws[IDC_MEM_LAMP];
  dlg.PostMessage(WM_MEMORY_TEST_UPDATE, kUpdateNotice, 0);
  afx_test::Pump(100);
  EXPECT_EQ(Lamp(IDC_MEM_LAMP), kIndicatorOff);
  EXPECT_EQ(dlg.draws[IDC_MEM_LAMP], lampDraws);
  EXPECT_EQ(Text(IDC_MEM_COUNT), CString(L"0"));
  EXPECT_EQ(Text(IDC_STATUS_LINE), CString(L"0 Errors Detected."));
  EXPECT_EQ(Text(IDC_MEM_COPY_TIME), copyTime);
  EXPECT_TRUE(boxes.empty());
}

// Started and Last Compare read the local clock of the zone in force.
TEST_F(MemoryPanelTest, StartedAndLastCompareAreLocalTimes) {
  TimeZoneInForce tokyo("JST-9");
  OPEN_DIALOG_OR_SKIP();
  ManualSize(L"4", L"0.0");
  const std::int64_t before = platform::CalendarTime();
  Click(IDC_MEM_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(PumpUntil([&] { return !Text(IDC_MEM_LAST_COMPARE).IsEmpty(); }));
  const std::int64_t after = platform::CalendarTime();
  Click(IDC_MEM_START);
  EXPECT_TRUE(IsTokyoTimeBetween(Text(IDC_MEM_STARTED), before, after)) << Utf8(IDC_MEM_STARTED);
  EXPECT_TRUE(IsTokyoTimeBetween(Text(IDC_MEM_LAST_COMPARE), before, after))
      << Utf8(IDC_MEM_LAST_COMPARE);
}

TEST_F(MemoryPanelTest, ManualSizeWithoutANumberIsRefusedByTheEngine) {
  OPEN_DIALOG_OR_SKIP();
  for (const wchar_t* size : {L"abc", L"", L"-5", L"0"}) {
    boxes.clear();
    ManualSize(size, L"0.0");
    Click(IDC_MEM_START);
    ASSERT_EQ(boxes.size(), 1u) << CString(size).ToUtf8();
    EXPECT_EQ(boxes[0], "Invalid size.");
    // Idle again, with the inputs as they were.
    EXPECT_EQ(Text(IDC_MEM_START), CString(L"Start"));
    ExpectInputsEnabled(true, true);
    EXPECT_TRUE(Text(IDC_MEM_STARTED).IsEmpty());
    Click(IDC_MEM_AUTO);  // back to Auto for the next round
  }
}

TEST_F(MemoryPanelTest, MissingPrioritySaysSoAndTriesNothing) {
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_MEM_PRIORITY, -1);
  Click(IDC_MEM_START);
  EXPECT_EQ(boxes, std::vector<std::string>{"Select Thread Priority."});
  EXPECT_TRUE(factory.triedSizes.empty());
  EXPECT_EQ(Text(IDC_MEM_START), CString(L"Start"));
}

TEST_F(MemoryPanelTest, AutomaticSizeStepsDownBy100MegabytesUntilOneStarts) {
  facts.freeMB = 10000;
  factory.acceptAtOrBelowMB = 36;  // the last try above 0: locks 36 MB for real
  OPEN_DIALOG_OR_SKIP();
  // The long wait holds the run before its first compare, so the first
  // update a slow queue delivers still carries the count 0.
  Type(IDC_MEM_WAIT, L"5.0");
  Click(IDC_MEM_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  std::vector<int> expected;
  for (int n = 8936; n > 0; n -= 100) expected.push_back(n);
  EXPECT_EQ(factory.triedSizes, expected);
  EXPECT_EQ(Text(IDC_MEM_SIZE), CString(L"36"));
  EXPECT_EQ(Text(IDC_MEM_START), CString(L"Stop"));
  ExpectInputsEnabled(false, false);
  ASSERT_TRUE(PumpUntil([&] { return Text(IDC_MEM_COUNT) == CString(L"0"); }));
  Click(IDC_MEM_START);
  EXPECT_EQ(Text(IDC_MEM_SIZE), CString(L"36"));  // the size that worked stays
  ExpectInputsEnabled(true, false);
}

TEST_F(MemoryPanelTest, AutomaticSizeThatNeverStartsShowsTheLastReason) {
  facts.freeMB = 1000;  // 836, 736, ... 36
  factory.acceptAtOrBelowMB = 0;
  OPEN_DIALOG_OR_SKIP();
  Click(IDC_MEM_START);
  EXPECT_EQ(factory.triedSizes.size(), 9u);
  EXPECT_EQ(factory.triedSizes.front(), 836);
  EXPECT_EQ(factory.triedSizes.back(), 36);
  EXPECT_EQ(boxes, std::vector<std::string>{"Insufficient memory."});
  EXPECT_EQ(Text(IDC_MEM_START), CString(L"Start"));
  EXPECT_TRUE(Text(IDC_MEM_SIZE).IsEmpty());
}

struct TooLittleCase {
  std::uint64_t freeMB;
  std::vector<int> tries;
};

TEST_F(MemoryPanelTest, AutomaticSizeOfZeroOrLessTriesNothing) {
  // 72 MB free: 72 * 9 / 10 - 64 = 0, so no size is tried; 73 MB gives 1.
  const TooLittleCase cases[] = {{0, {}}, {72, {}}, {73, {1}}};
  factory.acceptAtOrBelowMB = 0;
  OPEN_DIALOG_OR_SKIP();
  for (const TooLittleCase& c : cases) {
    facts.freeMB = c.freeMB;
    factory.triedSizes.clear();
    boxes.clear();
    Click(IDC_MEM_START);
    EXPECT_EQ(factory.triedSizes, c.tries) << c.freeMB << " MB free";
    EXPECT_EQ(boxes, std::vector<std::string>{"Insufficient memory."}) << c.freeMB << " MB free";
    EXPECT_EQ(Text(IDC_MEM_START), CString(L"Start"));
  }
}

TEST_F(MemoryPanelTest, RamSizeUnknownSaysSo) {
  facts.memoryKnown = false;
  OPEN_DIALOG_OR_SKIP();
  Click(IDC_MEM_START);
  EXPECT_EQ(boxes, std::vector<std::string>{"Cannot get RAM size."});
  EXPECT_TRUE(factory.triedSizes.empty());
}

TEST_F(MemoryPanelTest, FreeMemoryBeyondTheSizeRangeStartsAtTheLargestSize) {
  facts.freeMB = 1ull << 34;  // 16 PB
  factory.acceptAtOrBelowMB = 2147483547;  // the second try
  factory.realSizeMB = 4;  // what is really locked
  OPEN_DIALOG_OR_SKIP();
  Click(IDC_MEM_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(factory.triedSizes, (std::vector<int>{2147483647, 2147483547}));
  EXPECT_EQ(Text(IDC_MEM_SIZE), CString(L"2147483547"));
  Click(IDC_MEM_START);
}

// Spoils the first byte of the block after the first copy pass only, so the
// run's error count becomes 1 and stays there.
void SpoilFirstPage(void*, unsigned char* block, std::int64_t, std::int64_t cycle) {
  if (cycle == 0) block[0] = static_cast<unsigned char>(block[0] ^ 0xFF);
}

TEST_F(MemoryPanelTest, APageErrorTurnsTheSummaryLineRed) {
  factory.memoryHooks.afterCopy = &SpoilFirstPage;
  OPEN_DIALOG_OR_SKIP();
  ManualSize(L"4", L"0.0");
  Click(IDC_MEM_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(PumpUntil([&] { return Text(IDC_MEM_ERRORS) == CString(L"1"); }))
      << "errors: " << Utf8(IDC_MEM_ERRORS);
  EXPECT_EQ(Text(IDC_STATUS_LINE), CString(L"1 Error Detected!"));
  EXPECT_EQ(SummaryBackground(), RGB(255, 0, 0));
  EXPECT_NE(SummaryBackground(IDC_MEM_ERRORS), RGB(255, 0, 0)) << "only the summary line is red";
  ASSERT_TRUE(PumpUntil([&] { return IsClockText(Text(IDC_MEM_LAST_COMPARE)); }));
  EXPECT_TRUE(EndsWith(Text(IDC_MEM_COMPARE_SPEED), L" GB/s")) << Utf8(IDC_MEM_COMPARE_SPEED);
  EXPECT_TRUE(EndsWith(Text(IDC_MEM_COMPARE_TIME), L"sec")) << Utf8(IDC_MEM_COMPARE_TIME);
  ASSERT_TRUE(PumpUntil([&] { return Text(IDC_MEM_COUNT) != CString(L"0"); }));
  Click(IDC_MEM_START);
  // Still red while the errors are shown; a new start clears the highlight
  // before anything else.
  EXPECT_EQ(SummaryBackground(), RGB(255, 0, 0));
  factory.memoryHooks = MemoryTesterHooks{};
  Click(IDC_MEM_START);
  EXPECT_NE(SummaryBackground(), RGB(255, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return Text(IDC_MEM_ERRORS) == CString(L"0"); }));
  EXPECT_EQ(Text(IDC_STATUS_LINE), CString(L"0 Errors Detected."));
  Click(IDC_MEM_START);
}

// The lamp is what the user reads: the stopped notice must repaint it, not
// only change its state.
TEST_F(MemoryPanelTest, StoppedNoticeRepaintsTheLampGrey) {
  OPEN_DIALOG_OR_SKIP();
  ASSERT_TRUE(LampShows(IDC_MEM_LAMP, kIndicatorOff));
  ManualSize(L"4", L"5.0");  // paused (yellow) in the long wait
  Click(IDC_MEM_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_MEM_LAMP) == kIndicatorPaused; }));
  ASSERT_TRUE(LampShows(IDC_MEM_LAMP, kIndicatorPaused));
  Click(IDC_MEM_START);
  EXPECT_TRUE(LampShows(IDC_MEM_LAMP, kIndicatorOff));
  EXPECT_EQ(Lamp(IDC_MEM_LAMP), kIndicatorOff);
}

// Counts the paused states the testers publish (on their threads); the
// notice of each is queued by then.
void CountPausedPublish(void* context, const MemoryTestStatus& s) {
  if (s.m_nState == kIndicatorPaused) static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// A stopped notice that reaches the dialog after the next run has started
// (its Stop and Start were taken ahead of it) belongs to the run before.
TEST_F(MemoryPanelTest, LateStoppedNoticeOfTheRunBeforeLeavesTheNewRunsLampOn) {
  std::atomic<int> paused{0};
  factory.memoryHooks.afterPublish = &CountPausedPublish;
  factory.memoryHooks.context = &paused;
  OPEN_DIALOG_OR_SKIP();
  ManualSize(L"4", L"5.0");
  // The first run publishes its paused state once in its 5 s wait; the
  // second one's is the second.
  ExpectLateStoppedNoticeLeavesTheNewRunsLampOn(IDC_MEM_START, IDC_MEM_LAMP, kIndicatorPaused,
                                                WM_MEMORY_TEST_UPDATE,
                                                [&] { return paused.load() >= 2; });
}

// A start that fails right after a Stop: the stopped run's notice, delivered
// while the failure's message box is up, still puts its lamp out.
TEST_F(MemoryPanelTest, FailedStartRightAfterAStopLetsTheStoppedNoticePutTheLampOut) {
  OPEN_DIALOG_OR_SKIP();
  ManualSize(L"4", L"5.0");
  ExpectFailedStartRightAfterAStopPutsTheLampOut(
      IDC_MEM_START, IDC_MEM_LAMP, kIndicatorPaused, [&] { factory.acceptAtOrBelowMB = 0; },
      "Insufficient memory.");
}

// A negative wait typed into the box is no wait: the run compares after
// every copy pass, as with 0, on both builds (read as an unsigned time-out,
// -1 ms would be the infinite one, and the others weeks).
TEST_F(MemoryPanelTest, NegativeWaitComparesAtOnce) {
  OPEN_DIALOG_OR_SKIP();
  bool first = true;
  for (const wchar_t* wait : {L"-0.001", L"-1", L"-1e308", L"-2147483649"}) {
    SCOPED_TRACE(CString(wait).ToUtf8());
    if (first) {
      ManualSize(L"4", wait);
      first = false;
    } else {
      Type(IDC_MEM_WAIT, wait);
    }
    Click(IDC_MEM_START);
    ASSERT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(PumpUntil([&] {
      const CString count = Text(IDC_MEM_COUNT);
      return !count.IsEmpty() && count != CString(L"0");
    }, 10000)) << "Count " << Utf8(IDC_MEM_COUNT);
    Click(IDC_MEM_START);
  }
}

// Notes, on the test thread, that a snapshot with errors was published.
void NoteErrors(void* context, const MemoryTestStatus& s) {
  if (s.m_nErrorCount != 0) static_cast<std::atomic<int>*>(context)->store(1);
}

// Stop clicked while the run's last snapshot, with its errors, waits
// unshown (as after a compare pass cut short by the stop, whose errors come
// in the snapshot the thread publishes last): Errors and the summary line
// show them, and the lamp still goes out by the stopped notice.
TEST_F(MemoryPanelTest, StopShowsTheErrorsOfTheLastSnapshot) {
  std::atomic<int> errors{0};
  factory.memoryHooks.afterCopy = &SpoilFirstPage;
  factory.memoryHooks.afterPublish = &NoteErrors;
  factory.memoryHooks.context = &errors;
  OPEN_DIALOG_OR_SKIP();
  ManualSize(L"4", L"0.0");
  Click(IDC_MEM_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  // Nothing is pumped: the snapshots' notice stays in the queue.
  for (int i = 0; i < 2000 && errors.load() == 0; ++i) platform::SleepMs(5);
  ASSERT_NE(errors.load(), 0) << "no errors were published";
  Click(IDC_MEM_START);
  EXPECT_EQ(Text(IDC_MEM_ERRORS), CString(L"1"));
  EXPECT_EQ(Text(IDC_STATUS_LINE), CString(L"1 Error Detected!"));
  EXPECT_EQ(SummaryBackground(), RGB(255, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_MEM_LAMP) == kIndicatorOff; }));
  EXPECT_EQ(Text(IDC_MEM_ERRORS), CString(L"1"));
}

// ---------------------------------------------------------------- CPU

struct PreselectCase {
  bool known;
  int processors;
  int row;  // -1: none
};

TEST_F(PanelTest, CpuThreadCountPreselectedFromTheProcessors) {
  const PreselectCase cases[] = {{true, 1, 0}, {true, 4, 3}, {true, 15, 14},
                                 {true, 16, -1}, {true, 64, -1}, {false, 4, -1}};
  for (const PreselectCase& c : cases) {
    facts.processorsKnown = c.known;
    facts.processors = c.processors;
    OPEN_DIALOG_OR_SKIP();
    EXPECT_EQ(Selection(IDC_CPU_THREADS), c.row) << c.processors << " processors";
    if (c.row >= 0) {
      EXPECT_EQ(SelectedText(IDC_CPU_THREADS), std::to_string(c.processors));
    }
    CloseDialog();
  }
}

TEST_F(PanelTest, CpuStartWithoutThreadCountSaysSo) {
  facts.processors = 16;
  OPEN_DIALOG_OR_SKIP();
  Click(IDC_CPU_START);
  EXPECT_EQ(boxes, std::vector<std::string>{"Select number of threads."});
  EXPECT_EQ(Text(IDC_CPU_START), CString(L"Start"));
  EXPECT_TRUE(Enabled(IDC_CPU_BUSY));
}

TEST_F(PanelTest, CpuStartWithoutPrioritySaysSo) {
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_CPU_PRIORITY, -1);
  Click(IDC_CPU_START);
  EXPECT_EQ(boxes, std::vector<std::string>{"Select Thread Priority."});
  EXPECT_EQ(Text(IDC_CPU_START), CString(L"Start"));
  EXPECT_TRUE(Enabled(IDC_CPU_THREADS));
}

TEST_F(PanelTest, CpuRunTurnsTheLampGreenThenYellowAndStopReenablesTheInputs) {
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_CPU_THREADS, 0);  // one worker
  Type(IDC_CPU_BUSY, L"0.05");
  Type(IDC_CPU_IDLE, L"0.05");
  Click(IDC_CPU_START);
  EXPECT_EQ(Text(IDC_CPU_START), CString(L"Stop"));
  for (int id : {IDC_CPU_BUSY, IDC_CPU_IDLE, IDC_CPU_THREADS, IDC_CPU_PRIORITY})
    EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorActive; }));
  EXPECT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorPaused; }));
  EXPECT_GT(dlg.draws[IDC_CPU_LAMP], 0) << "each new phase redraws the lamp";
  Click(IDC_CPU_START);
  EXPECT_EQ(Text(IDC_CPU_START), CString(L"Start"));
  for (int id : {IDC_CPU_BUSY, IDC_CPU_IDLE, IDC_CPU_THREADS, IDC_CPU_PRIORITY})
    EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorOff; }));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PanelTest, CpuSnapshotWithTheShownPhaseDoesNotRedraw) {
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_CPU_THREADS, 0);
  Type(IDC_CPU_BUSY, L"600");  // busy for the whole test
  Click(IDC_CPU_START);
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorActive; }));
  afx_test::Pump(50);
  const int draws = dlg.draws[IDC_CPU_LAMP];
  ASSERT_GT(draws, 0);
  // A notice whose snapshot holds the phase already shown, as when an idle
  // and the next busy publish coalesce.
  dlg.PostMessage(WM_CPU_TEST_UPDATE, kUpdateNotice, 0);
  afx_test::Pump(100);
  EXPECT_EQ(dlg.draws[IDC_CPU_LAMP], draws);
  EXPECT_EQ(Lamp(IDC_CPU_LAMP), kIndicatorActive);
  Click(IDC_CPU_START);
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorOff; }));
  EXPECT_GT(dlg.draws[IDC_CPU_LAMP], draws) << "the stopped notice redraws";
  // A notice after the stop finds no tester.
  const int afterStop = dlg.draws[IDC_CPU_LAMP];
  dlg.PostMessage(WM_CPU_TEST_UPDATE, kUpdateNotice, 0);
  afx_test::Pump(100);
  EXPECT_EQ(dlg.draws[IDC_CPU_LAMP], afterStop);
  EXPECT_EQ(Lamp(IDC_CPU_LAMP), kIndicatorOff);
}

// A time of 0 is no phase: the lamp shows the other one for the whole run,
// drawn once, instead of the control thread flipping phases and the dialog
// redrawing on every notice.
TEST_F(PanelTest, CpuZeroBusyOrIdleTimeHoldsOnePhaseDrawnOnce) {
  OPEN_DIALOG_OR_SKIP();
  struct Case {
    const wchar_t* busy;
    const wchar_t* idle;
    int lamp;
  };
  for (const Case& c : {Case{L"0", L"0", kIndicatorActive}, Case{L"0.0", L"5.0", kIndicatorPaused}}) {
    Pick(IDC_CPU_THREADS, 0);
    Type(IDC_CPU_BUSY, c.busy);
    Type(IDC_CPU_IDLE, c.idle);
    const int before = dlg.draws[IDC_CPU_LAMP];
    Click(IDC_CPU_START);
    ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == c.lamp; })) << c.lamp;
    afx_test::Pump(300);
    EXPECT_EQ(Lamp(IDC_CPU_LAMP), c.lamp);
    EXPECT_EQ(dlg.draws[IDC_CPU_LAMP] - before, 1) << "busy " << c.lamp << ": one phase, one redraw";
    Click(IDC_CPU_START);
    ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorOff; }));
  }
}

// A run that cannot be had says so and leaves the panel idle: no tester
// kept, inputs enabled, the button still "Start", the lamp off.
struct CpuRefusalCase {
  const char* what;
  bool noTester;
  CpuCreation refused;
};

TEST_F(PanelTest, CpuStartThatCannotBeHadSaysSoAndStaysIdle) {
  const CpuRefusalCase cases[] = {{"no memory for the tester", true, CpuCreation::kStopEvent},
                                  {"stop event", false, CpuCreation::kStopEvent},
                                  {"run event", false, CpuCreation::kRunEvent},
                                  {"done semaphore", false, CpuCreation::kDoneSemaphore},
                                  {"control thread", false, CpuCreation::kControlThread}};
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_CPU_THREADS, 0);
  for (const CpuRefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    RefuseCpuCreation refuse(c.refused);
    factory.noCpuTester = c.noTester;
    factory.cpuHook = &refuse;
    Click(IDC_CPU_START);
    EXPECT_EQ(boxes, std::vector<std::string>{"Insufficient system resources."});
    EXPECT_EQ(factory.liveCpuTesters, 0) << "the tester given up on is destroyed";
    EXPECT_EQ(Text(IDC_CPU_START), CString(L"Start"));
    for (int id : {IDC_CPU_BUSY, IDC_CPU_IDLE, IDC_CPU_THREADS, IDC_CPU_PRIORITY})
      EXPECT_TRUE(Enabled(id)) << id;
    afx_test::Pump(50);
    EXPECT_EQ(Lamp(IDC_CPU_LAMP), kIndicatorOff);
    factory.cpuHook = nullptr;
  }
  // Idle for real: the next press starts a run.
  factory.noCpuTester = false;
  boxes.clear();
  Click(IDC_CPU_START);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Text(IDC_CPU_START), CString(L"Stop"));
  EXPECT_EQ(factory.liveCpuTesters, 1);
  EXPECT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorActive; }));
  Click(IDC_CPU_START);
  EXPECT_EQ(factory.liveCpuTesters, 0);
}

TEST_F(PanelTest, CpuFailedStartRightAfterAStopLetsTheStoppedNoticePutTheLampOut) {
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_CPU_THREADS, 0);
  Type(IDC_CPU_BUSY, L"600");
  RefuseCpuCreation refuse(CpuCreation::kControlThread);
  ExpectFailedStartRightAfterAStopPutsTheLampOut(
      IDC_CPU_START, IDC_CPU_LAMP, kIndicatorActive, [&] { factory.cpuHook = &refuse; },
      "Insufficient system resources.");
  factory.cpuHook = nullptr;
}

// Stopped in a busy phase and started again: the new run's first phase is
// busy too, and must light the lamp at once, not a whole phase later.
TEST_F(PanelTest, CpuRestartAfterAStopInABusyPhaseLightsTheLampAtOnce) {
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_CPU_THREADS, 0);
  Type(IDC_CPU_BUSY, L"600");  // busy for the whole test
  Click(IDC_CPU_START);
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorActive; }));
  Click(IDC_CPU_START);
  ASSERT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorOff; }));
  ASSERT_TRUE(LampShows(IDC_CPU_LAMP, kIndicatorOff));
  Click(IDC_CPU_START);
  EXPECT_TRUE(PumpUntil([&] { return Lamp(IDC_CPU_LAMP) == kIndicatorActive; }, 3000));
  EXPECT_TRUE(LampShows(IDC_CPU_LAMP, kIndicatorActive));
  Click(IDC_CPU_START);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PanelTest, CpuLateStoppedNoticeOfTheRunBeforeLeavesTheNewRunsLampOn) {
  OPEN_DIALOG_OR_SKIP();
  Pick(IDC_CPU_THREADS, 0);
  Type(IDC_CPU_BUSY, L"600");
  ExpectLateStoppedNoticeLeavesTheNewRunsLampOn(IDC_CPU_START, IDC_CPU_LAMP, kIndicatorActive,
                                                WM_CPU_TEST_UPDATE);
}

// ---------------------------------------------------------------- disk

const int kDriveLists[] = {IDC_DISK1_DRIVE, IDC_DISK2_DRIVE, IDC_DISK3_DRIVE, IDC_DISK4_DRIVE,
                           IDC_DISK5_DRIVE};

TEST_F(PanelTest, TwoFixedDrivesLandInTheFirstTwoSlots) {
  facts.fixed = {L"C:", L"D:"};
  OPEN_DIALOG_OR_SKIP();
  EXPECT_EQ(SelectedText(IDC_DISK1_DRIVE), "C:");
  EXPECT_EQ(SelectedText(IDC_DISK2_DRIVE), "D:");
  for (int slot = 2; slot < 5; ++slot) EXPECT_EQ(Selection(kDriveLists[slot]), -1) << slot;
  Click(IDC_DISK3_START);
  EXPECT_EQ(boxes, std::vector<std::string>{"Select drive."});
  EXPECT_EQ(Text(IDC_DISK3_START), CString(L"Start"));
  EXPECT_TRUE(Enabled(IDC_DISK3_DRIVE));
}

TEST_F(PanelTest, SevenFixedDrivesFillTheFiveSlotsOnly) {
  facts.fixed = {L"C:", L"D:", L"E:", L"F:", L"G:", L"H:", L"I:"};
  OPEN_DIALOG_OR_SKIP();
  const char* expected[] = {"C:", "D:", "E:", "F:", "G:"};
  for (int slot = 0; slot < 5; ++slot) {
    EXPECT_EQ(SelectedText(kDriveLists[slot]), expected[slot]) << slot;
    EXPECT_EQ(ListOf(dlg.GetDlgItem(kDriveLists[slot])).GetCount(), 26) << slot;
  }
}

TEST_F(PanelTest, DriveWithoutAVolumeCannotBeOpened) {
  facts.drives = {L"nodisk9"};
  facts.fixed = {L"nodisk9"};
  OPEN_DIALOG_OR_SKIP();
  Click(IDC_DISK1_START);
  EXPECT_EQ(boxes, std::vector<std::string>{"Cannot open drive nodisk9"});
  EXPECT_EQ(Text(IDC_DISK1_START), CString(L"Start"));
  EXPECT_TRUE(Enabled(IDC_DISK1_DRIVE));
  EXPECT_EQ(Lamp(IDC_DISK1_LAMP), kIndicatorOff);
}

// A slot's lamp is repainted as the slot starts and as it stops.
TEST_F(PanelTest, DiskLampIsRepaintedGreenAtStartAndGreyAtStop) {
  FakeVolumeConfig config;
  config.length = 64LL * 1048576;
  config.readDelayMs = 1;
  FakeVolumeProvider volumes(config);
  factory.volumes = &volumes;
  facts.fixed = {L"C:"};
  OPEN_DIALOG_OR_SKIP();
  ASSERT_TRUE(LampShows(IDC_DISK1_LAMP, kIndicatorOff));
  Click(IDC_DISK1_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_TRUE(LampShows(IDC_DISK1_LAMP, kIndicatorActive));
  Click(IDC_DISK1_START);
  EXPECT_TRUE(LampShows(IDC_DISK1_LAMP, kIndicatorOff));
}

// A run over a fake volume, the same on both builds: the first notice (all
// zero) writes the status and leaves the speed alone; later ones write both;
// Stop leaves the last figures; a new run starts from zero but keeps the old
// speed until its first timed read.
TEST_F(PanelTest, DiskRunShowsStatusAndSpeedAndStopKeepsThem) {
  FakeVolumeConfig config;
  config.length = 64LL * 1048576;
  config.readDelayMs = 1;
  config.badSectors = {{2048, 1}};  // the second 1 MiB chunk of each pass fails
  FakeVolumeProvider volumes(config);
  factory.volumes = &volumes;
  facts.fixed = {L"C:", L"D:"};
  OPEN_DIALOG_OR_SKIP();

  volumes.HoldReadsFrom(0);
  Click(IDC_DISK2_START);  // slot 1, "D:"
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(volumes.LastDrive(), L"D:");
  EXPECT_EQ(Lamp(IDC_DISK2_LAMP), kIndicatorActive);
  EXPECT_FALSE(Enabled(IDC_DISK2_DRIVE));
  EXPECT_EQ(Text(IDC_DISK2_START), CString(L"Stop"));
  ASSERT_TRUE(PumpUntil([&] { return !Text(IDC_DISK2_STATUS).IsEmpty(); }));
  EXPECT_EQ(Text(IDC_DISK2_STATUS), CString(L"0.00 GB Read / 0 Errors"));
  EXPECT_TRUE(Text(IDC_DISK2_SPEED).IsEmpty());

  volumes.ReleaseReads();
  ASSERT_TRUE(PumpUntil([&] { return !Text(IDC_DISK2_SPEED).IsEmpty(); }));
  ASSERT_TRUE(PumpUntil([&] { return ErrorsIn(Text(IDC_DISK2_STATUS)) > 0; }))
      << Utf8(IDC_DISK2_STATUS);
  EXPECT_TRUE(IsDiskStatusText(Text(IDC_DISK2_STATUS))) << Utf8(IDC_DISK2_STATUS);
  EXPECT_TRUE(EndsWith(Text(IDC_DISK2_SPEED), L" MB/s")) << Utf8(IDC_DISK2_SPEED);
  EXPECT_TRUE(Text(IDC_DISK1_STATUS).IsEmpty()) << "the other slots stay as they were";

  Click(IDC_DISK2_START);
  EXPECT_EQ(Lamp(IDC_DISK2_LAMP), kIndicatorOff);
  EXPECT_TRUE(Enabled(IDC_DISK2_DRIVE));
  EXPECT_EQ(Text(IDC_DISK2_START), CString(L"Start"));
  const CString status = Text(IDC_DISK2_STATUS), speed = Text(IDC_DISK2_SPEED);
  afx_test::Pump(100);
  dlg.PostMessage(WM_DISK_TEST_UPDATE, kUpdateNotice, 1);  // late: no tester
  dlg.PostMessage(WM_DISK_TEST_UPDATE, kUpdateNotice, 7);  // no such slot
  afx_test::Pump(100);
  EXPECT_EQ(Text(IDC_DISK2_STATUS), status);
  EXPECT_EQ(Text(IDC_DISK2_SPEED), speed);

  // A new run counts from zero; the old speed stays until a read is timed.
  volumes.HoldReadsFrom(volumes.ReadCount());
  Click(IDC_DISK2_START);
  ASSERT_TRUE(PumpUntil([&] { return Text(IDC_DISK2_STATUS) == CString(L"0.00 GB Read / 0 Errors"); }));
  EXPECT_EQ(Text(IDC_DISK2_SPEED), speed);
  volumes.ReleaseReads();
  Click(IDC_DISK2_START);
  EXPECT_TRUE(boxes.empty());
}

// Stop while the slot's reader is stuck in a read that does not end: the
// panel shows its stopped state at once, with the figures of every read that
// came back (none of them published yet), and the window goes on answering.
TEST_F(PanelTest, DiskStopWithAReadThatDoesNotEndShowsStoppedAndTheLastCounts) {
  FakeVolumeConfig config;
  config.length = 64LL * 1048576;
  config.badSectors = {{2048, 1}};  // the second 1 MiB chunk fails
  FakeVolumeProvider volumes(config);
  factory.volumes = &volumes;
  facts.fixed = {L"C:"};
  OPEN_DIALOG_OR_SKIP();

  volumes.HoldReadsFrom(3);  // reads 0 to 2 come back, the fourth stalls
  Click(IDC_DISK1_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(volumes.WaitUntilReadHeld());
  ASSERT_TRUE(PumpUntil([&] { return !Text(IDC_DISK1_STATUS).IsEmpty(); }));
  EXPECT_EQ(Text(IDC_DISK1_STATUS), CString(L"0.00 GB Read / 0 Errors"));

  // Should the stop wait for the read after all, it is let go after 3 s so
  // that the test ends; else once the click has been handled.
  std::atomic<bool> clicked{false};
  std::thread release([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!clicked && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    volumes.ReleaseReads();
  });
  const auto begin = std::chrono::steady_clock::now();
  Click(IDC_DISK1_START);
  const auto took = std::chrono::steady_clock::now() - begin;
  clicked = true;
  RecordProperty("stop_click_ms",
                 std::to_string(std::chrono::duration<double, std::milli>(took).count()));
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "Stop waited for the stalled read";
  EXPECT_EQ(Lamp(IDC_DISK1_LAMP), kIndicatorOff);
  EXPECT_TRUE(Enabled(IDC_DISK1_DRIVE));
  EXPECT_EQ(Text(IDC_DISK1_START), CString(L"Start"));
  EXPECT_EQ(Text(IDC_DISK1_STATUS), CString(L"0.00 GB Read / 1 Error"));
  EXPECT_TRUE(EndsWith(Text(IDC_DISK1_SPEED), L" MB/s")) << Utf8(IDC_DISK1_SPEED);

  // The stalled read ends later: nothing more reaches the idle slot, and the
  // reader closes the volume itself.
  release.join();
  const CString status = Text(IDC_DISK1_STATUS);
  afx_test::Pump(200);
  EXPECT_EQ(Text(IDC_DISK1_STATUS), status);
  ASSERT_TRUE(PumpUntil([&] { return volumes.OpenCount() == 0; })) << "the reader kept the volume";
}

// A slot's status text as it is on the screen: how many of its pixels are
// the alarm red, and how dark its darkest one is (the text itself).
struct TextPicture {
  bool grabbed = false;
  int red = 0;
  int darkest = 255;
};
TextPicture PictureOf(CWnd* wnd) {
  TextPicture out;
  afx_test::Picture picture;
  if (!wnd || !afx_test::GrabPicture(wnd, &picture)) return out;
  out.grabbed = true;
  for (COLORREF c : picture.pixels) {
    if (c == RGB(255, 0, 0)) ++out.red;
    const int grey = (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000;
    if (grey < out.darkest) out.darkest = grey;
  }
  return out;
}

struct DiskAlarmCase {
  const char* name;
  std::vector<SectorRange> badSectors;
  long long errorsPerPass;  // of the 16 chunks
};

void PrintTo(const DiskAlarmCase& c, std::ostream* os) { *os << c.name; }

class DiskAlarmTest : public PanelTest, public ::testing::WithParamInterface<DiskAlarmCase> {};

// A slot that counts failed reads shows its status text on red, as the
// summary line shows bad pages; a clean slot, the slots beside it and the
// summary line stay on the dialog's face. A new run's first figures (no
// error yet) take the red away again.
TEST_P(DiskAlarmTest, StatusTextIsOnRedExactlyWhileItCountsErrors) {
  const DiskAlarmCase& c = GetParam();
  FakeVolumeConfig config;
  config.length = 16LL * 1048576;
  config.readDelayMs = 1;
  config.badSectors = c.badSectors;
  FakeVolumeProvider volumes(config);
  factory.volumes = &volumes;
  facts.fixed = {L"C:", L"D:"};
  OPEN_DIALOG_OR_SKIP();
  Click(IDC_DISK1_START);
  Click(IDC_DISK2_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  const bool red = c.errorsPerPass > 0;
  // A whole pass of slot 2's volume, so every bad chunk has been read.
  ASSERT_TRUE(PumpUntil([&] {
    const CString t = Text(IDC_DISK2_STATUS);
    return red ? ErrorsIn(t) >= c.errorsPerPass : std::wcstod(t.GetString(), nullptr) >= 0.02;
  })) << Utf8(IDC_DISK2_STATUS);
  EXPECT_EQ(ErrorsIn(Text(IDC_DISK2_STATUS)) > 0, red) << Utf8(IDC_DISK2_STATUS);
  CWnd* status = dlg.GetDlgItem(IDC_DISK2_STATUS);
  TextPicture shown;
  PumpUntil([&] { return (shown = PictureOf(status)).grabbed && (shown.red > 0) == red; }, 3000);
  ASSERT_TRUE(shown.grabbed);
  if (red) {
    afx_test::SaveScreenshot(&dlg, (std::string("../quorlin-disk-errors-") + c.name + ".png").c_str());
    EXPECT_GT(shown.red, 100) << "the status text is not on red";
    EXPECT_LE(shown.darkest, 40) << "no dark text on the red";
  } else {
    EXPECT_EQ(shown.red, 0);
  }
  // Slot 1 reads the same volume with the same faults: it follows its own count.
  const TextPicture other = PictureOf(dlg.GetDlgItem(IDC_DISK1_STATUS));
  EXPECT_EQ(other.red > 0, ErrorsIn(Text(IDC_DISK1_STATUS)) > 0) << Utf8(IDC_DISK1_STATUS);
  EXPECT_EQ(PictureOf(dlg.GetDlgItem(IDC_DISK2_SPEED)).red, 0) << "the speed text stays as it was";
  EXPECT_EQ(PictureOf(dlg.GetDlgItem(IDC_STATUS_LINE)).red, 0);

  // Stopped, the slot keeps its last figures, and their colour.
  Click(IDC_DISK2_START);
  afx_test::Pump(50);
  EXPECT_EQ(PictureOf(status).red > 0, red);

  // A new run, its reads held: 0 errors, on the face again.
  volumes.HoldReadsFrom(volumes.ReadCount());
  Click(IDC_DISK2_START);
  ASSERT_TRUE(PumpUntil([&] { return Text(IDC_DISK2_STATUS) == CString(L"0.00 GB Read / 0 Errors"); }));
  EXPECT_TRUE(PumpUntil([&] { return PictureOf(status).red == 0; }, 3000)) << "red stays after a new start";
  volumes.ReleaseReads();
  CloseDialog();  // both readers stopped before the volumes go
}

INSTANTIATE_TEST_SUITE_P(
    Disk, DiskAlarmTest,
    ::testing::Values(DiskAlarmCase{"NoBadSector", {}, 0},
                      DiskAlarmCase{"OneBadChunk", {{2048, 1}}, 1},
                      DiskAlarmCase{"EveryChunkBad", {{0, 16 * 2048}}, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// All three loads at once, as a user would run them, then the close box while
// they run: the picture of the running dialog lands in the build tree.
TEST_F(PanelTest, AllLoadsRunTogetherAndCloseStopsThem) {
  FakeVolumeConfig config;
  config.length = 256LL * 1048576;
  config.readDelayMs = 2;
  FakeVolumeProvider volumes(config);
  factory.volumes = &volumes;
  factory.memoryHooks.afterCopy = &SpoilFirstPage;
  facts.fixed = {L"C:"};
  OPEN_DIALOG_OR_SKIP();
  Click(IDC_MEM_AUTO);
  Type(IDC_MEM_SIZE, L"16");
  Type(IDC_MEM_WAIT, L"0.2");
  Click(IDC_MEM_START);
  Pick(IDC_CPU_THREADS, 0);
  Type(IDC_CPU_BUSY, L"0.3");
  Type(IDC_CPU_IDLE, L"0.3");
  Click(IDC_CPU_START);
  Click(IDC_DISK1_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(PumpUntil([&] {
    return !Text(IDC_MEM_LAST_COMPARE).IsEmpty() && !Text(IDC_DISK1_SPEED).IsEmpty() &&
           Lamp(IDC_CPU_LAMP) != kIndicatorOff;
  }));
  afx_test::Pump(100);
  EXPECT_TRUE(afx_test::SaveScreenshot(&dlg, "../" QUORLIN_PANELS_SCREENSHOT_NAME));
  EXPECT_EQ(Text(IDC_STATUS_LINE), CString(L"1 Error Detected!"));
  CloseDialog();  // stops the memory test, the CPU stress and the disk slot
  EXPECT_EQ(volumes.OpenCount(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  afx_test::InitToolkit(argc, argv);
  CWinApp app(L"Quorlin");  // message boxes go to each test's hook
  return RUN_ALL_TESTS();
}
