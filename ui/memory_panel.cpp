// The memory test panel: size (typed or automatic), wait, priority, one
// Start/Stop button, and the run's figures.
#include <cstdint>

#include "framework/app.h"
#include "platform/clock.h"
#include "ui/memory_auto_size.h"
#include "ui/number_parse.h"
#include "ui/panel_text.h"
#include "ui/quorlin_dialog.h"

void CQuorlinDialog::InitMemoryPanel() {
  m_ctrlMemAuto.SetCheck(BST_CHECKED);
  m_ctrlMemWait.SetWindowText(L"0.0");
  UpdateMemoryControls();
  m_ctrlMemPriority.Fill(THREAD_PRIORITY_BELOW_NORMAL);
}

void CQuorlinDialog::UpdateMemoryControls() {
  const BOOL idle = m_pMemoryTester == nullptr ? TRUE : FALSE;
  m_ctrlMemAuto.EnableWindow(idle);
  m_ctrlMemWait.EnableWindow(idle);
  m_ctrlMemPriority.EnableWindow(idle);
  m_ctrlMemSize.EnableWindow(idle && m_ctrlMemAuto.GetCheck() != BST_CHECKED ? TRUE : FALSE);
  m_ctrlMemStart.EnableWindow(TRUE);
}

void CQuorlinDialog::OnMemoryAutoClicked() { UpdateMemoryControls(); }

void CQuorlinDialog::OnMemoryStartStop() {
  if (m_pMemoryTester) {
    // Stop returns once the test thread has ended; the texts keep their last
    // values and the stopped notice turns the lamp off. A compare pass cut
    // short by the stop may have found bad pages: its last snapshot is
    // shown before the tester goes, since later notices find none.
    m_pMemoryTester->Stop();
    ShowMemoryStatus(m_pMemoryTester->Take(), false);
    delete m_pMemoryTester;
    m_pMemoryTester = nullptr;
    UpdateMemoryControls();
    m_ctrlMemStart.SetWindowText(L"Start");
    return;
  }

  // -1 in both counts makes the run's first snapshot differ there, so Count,
  // Errors and the summary line are written at its first update. Done before
  // any input is read, and kept if the start fails.
  m_lastMemoryStatus = MemoryTestStatus{};
  m_lastMemoryStatus.m_nErrorCount = -1;
  m_lastMemoryStatus.m_nCompareCount = -1;
  m_nErrorHighlight = 0;

  CString text;
  m_ctrlMemWait.GetWindowText(text);
  const double wait = panel_number::ParseDouble(text);

  const int row = m_ctrlMemPriority.GetCurSel();
  if (row < 0 || row >= kThreadPriorityCount) {
    AfxMessageBox(L"Select Thread Priority.", MB_OK);
    return;
  }
  const int priority = ThreadPriorityTable[row].value;  // unsorted list: index = row

  CString error;
  bool started = false;
  if (m_ctrlMemAuto.GetCheck() != BST_CHECKED) {
    m_ctrlMemSize.GetWindowText(text);
    const int size = panel_number::ParseInt32(text);  // no digits: 0, which the engine refuses
    CWaitCursor waitCursor;
    m_pMemoryTester = m_pTesterFactory->NewMemoryTester();
    if (!m_pMemoryTester) {
      error = L"Insufficient memory.";
    } else {
      started = m_pTesterFactory->StartMemoryTester(*m_pMemoryTester, size, wait, priority, this,
                                                    error);
    }
  } else {
    std::uint64_t pages = 0, pageSize = 0;
    if (!m_pFacts->AvailablePhysicalMemory(&pages, &pageSize)) {
      error = L"Cannot get RAM size.";
    } else {
      std::int64_t n = panel_memory::FirstAutoSizeMegabytes(pages, pageSize);
      // With 72 MB free or less no size is tried: the start fails for want
      // of memory, in the engine's words for that.
      error = L"Insufficient memory.";
      CWaitCursor waitCursor;
      // Each failed try has undone its own work before the next one begins.
      while (n > 0) {
        m_pMemoryTester = m_pTesterFactory->NewMemoryTester();
        if (!m_pMemoryTester) {
          error = L"Insufficient memory.";
          break;
        }
        if (m_pTesterFactory->StartMemoryTester(*m_pMemoryTester, static_cast<int>(n), wait,
                                                priority, this, error)) {
          CString size;
          size.Format(L"%d", static_cast<int>(n));
          m_ctrlMemSize.SetWindowText(size);
          started = true;
          break;
        }
        delete m_pMemoryTester;
        m_pMemoryTester = nullptr;
        n -= panel_memory::kAutoSizeStepMegabytes;
      }
    }
  }

  if (!started) {
    // Gone before the box: a stopped notice of the run before that the box's
    // loop delivers must find no tester, and put the lamp out.
    delete m_pMemoryTester;
    m_pMemoryTester = nullptr;
    AfxMessageBox(error, MB_OK);
    return;
  }
  m_ctrlMemStarted.SetWindowText(panel_text::FormatClockTime(platform::CalendarTime()));
  UpdateMemoryControls();
  m_ctrlMemStart.SetWindowText(L"Stop");
}

LRESULT CQuorlinDialog::OnMemoryTestUpdate(WPARAM wParam, LPARAM) {
  if (wParam == kStoppedNotice) {
    // Stop posts this notice and the tester goes right after it, so a notice
    // that finds a tester is an earlier run's, overtaken by a Stop and a
    // Start taken from the queue ahead of it: it must not put out the lamp of
    // the run that is on now.
    if (m_pMemoryTester) return 0;
    m_ctrlMemLamp.m_nState = kIndicatorOff;
    m_ctrlMemLamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return 0;
  }
  // A notice that arrives after Stop finds no tester.
  if (wParam != kUpdateNotice || !m_pMemoryTester) return 0;

  ShowMemoryStatus(m_pMemoryTester->Take(), true);
  return 0;
}

void CQuorlinDialog::ShowMemoryStatus(const MemoryTestStatus& status, bool withState) {
  MemoryTestStatus& last = m_lastMemoryStatus;
  // Only what changed is rewritten; a double counts as changed unless equal,
  // so NaN always does.
  if (withState && status.m_nState != last.m_nState) {
    m_ctrlMemLamp.m_nState = status.m_nState;
    m_ctrlMemLamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  if (status.m_nLastCompareTime != last.m_nLastCompareTime)
    m_ctrlMemLastCompare.SetWindowText(panel_text::FormatClockTime(status.m_nLastCompareTime));
  if (status.m_dCompareTime != last.m_dCompareTime)
    m_ctrlMemCompareTime.SetWindowText(panel_text::FormatDuration(status.m_dCompareTime));
  if (status.m_dCompareSpeed != last.m_dCompareSpeed)
    m_ctrlMemCompareSpeed.SetWindowText(panel_text::FormatGigabytesPerSecond(status.m_dCompareSpeed));
  if (status.m_dCopyTime != last.m_dCopyTime)
    m_ctrlMemCopyTime.SetWindowText(panel_text::FormatDuration(status.m_dCopyTime));
  if (status.m_dCopySpeed != last.m_dCopySpeed)
    m_ctrlMemCopySpeed.SetWindowText(panel_text::FormatGigabytesPerSecond(status.m_dCopySpeed));
  if (status.m_nCompareCount != last.m_nCompareCount)
    m_ctrlMemCount.SetWindowText(panel_text::FormatCount(status.m_nCompareCount));
  if (status.m_nErrorCount != last.m_nErrorCount) {
    m_ctrlMemErrors.SetWindowText(panel_text::FormatCount(status.m_nErrorCount));
    m_nErrorHighlight = status.m_nErrorCount != 0 ? 1 : 0;
    m_ctrlStatusLine.SetWindowText(panel_text::FormatErrorSummary(status.m_nErrorCount));
  }
  const std::int32_t shownState = last.m_nState;
  last = status;
  if (!withState) last.m_nState = shownState;
}

CString CQuorlinDialog::FormatDuration(double seconds) { return panel_text::FormatDuration(seconds); }

HBRUSH CQuorlinDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH brush = CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
  // Red behind the summary text while errors are shown, and behind a disk
  // slot's status text while it counts failed reads.
  if (!pWnd) return brush;
  const int id = pWnd->GetDlgCtrlID();
  if ((id == IDC_STATUS_LINE && m_nErrorHighlight == 1) || IsDiskStatusWithErrors(id))
    pDC->SetBkColor(RGB(255, 0, 0));
  return brush;
}
