// The memory test panel: size (typed or automatic), wait, priority, one
// Start/Stop button, and the run's figures.
#include <cwchar>

#include "framework/app.h"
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

// Provisional start and stop: a manual or automatic size, then Start/Stop.
void CQuorlinDialog::OnMemoryStartStop() {
  if (m_pMemoryTester) {
    m_pMemoryTester->Stop();
    delete m_pMemoryTester;
    m_pMemoryTester = nullptr;
    UpdateMemoryControls();
    m_ctrlMemStart.SetWindowText(L"Start");
    return;
  }
  m_lastMemoryStatus = MemoryTestStatus{};
  m_lastMemoryStatus.m_nErrorCount = -1;
  m_lastMemoryStatus.m_nCompareCount = -1;
  m_nErrorHighlight = 0;

  CString text;
  m_ctrlMemWait.GetWindowText(text);
  const double wait = std::wcstod(text.GetString(), nullptr);
  const int row = m_ctrlMemPriority.GetCurSel();
  if (row < 0 || row >= kThreadPriorityCount) {
    AfxMessageBox(L"Select Thread Priority.", MB_OK);
    return;
  }
  const int priority = ThreadPriorityTable[row].value;

  CString error;
  bool started = false;
  if (m_ctrlMemAuto.GetCheck() != BST_CHECKED) {
    m_ctrlMemSize.GetWindowText(text);
    const int size = static_cast<int>(std::wcstol(text.GetString(), nullptr, 10));
    CWaitCursor wait_cursor;
    m_pMemoryTester = m_pTesterFactory->NewMemoryTester();
    started = m_pMemoryTester && m_pMemoryTester->Start(size, wait, priority, this, error);
  } else {
    std::uint64_t pages = 0, pageSize = 0;
    if (!m_pFacts->AvailablePhysicalMemory(&pages, &pageSize)) {
      error = L"Cannot get RAM size.";
    } else {
      std::int64_t n = static_cast<std::int64_t>((pages * pageSize) >> 20) * 9 / 10 - 64;
      error = L"Insufficient memory.";
      CWaitCursor wait_cursor;
      while (n > 0) {
        m_pMemoryTester = m_pTesterFactory->NewMemoryTester();
        if (m_pMemoryTester && m_pMemoryTester->Start(static_cast<int>(n), wait, priority, this, error)) {
          CString size;
          size.Format(L"%d", static_cast<int>(n));
          m_ctrlMemSize.SetWindowText(size);
          started = true;
          break;
        }
        delete m_pMemoryTester;
        m_pMemoryTester = nullptr;
        n -= 100;
      }
    }
  }
  if (!started) {
    AfxMessageBox(error, MB_OK);
    delete m_pMemoryTester;
    m_pMemoryTester = nullptr;
    return;
  }
  UpdateMemoryControls();
  m_ctrlMemStart.SetWindowText(L"Stop");
}

// Provisional: the lamp follows the published state.
LRESULT CQuorlinDialog::OnMemoryTestUpdate(WPARAM wParam, LPARAM) {
  if (wParam == kStoppedNotice) {
    m_ctrlMemLamp.m_nState = kIndicatorOff;
    m_ctrlMemLamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return 0;
  }
  if (wParam != kUpdateNotice || !m_pMemoryTester) return 0;
  const MemoryTestStatus status = m_pMemoryTester->Take();
  if (status.m_nState != m_lastMemoryStatus.m_nState) {
    m_ctrlMemLamp.m_nState = status.m_nState;
    m_ctrlMemLamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  m_lastMemoryStatus = status;
  return 0;
}

CString CQuorlinDialog::FormatDuration(double seconds) {
  CString text;
  if (seconds >= 1.0)
    text.Format(L"%.3f sec", seconds);
  else if (seconds >= 0.1)
    text.Format(L"%.1f msec", seconds * 1000.0);
  else if (seconds >= 0.01)
    text.Format(L"%.2f msec", seconds * 1000.0);
  else if (seconds >= 0.001)
    text.Format(L"%.3f msec", seconds * 1000.0);
  else if (seconds >= 0.0001)
    text.Format(L"%.1f usec", seconds * 1000000.0);
  else if (seconds >= 0.00001)
    text.Format(L"%.2f usec", seconds * 1000000.0);
  else
    text.Format(L"%.3f usec", seconds * 1000000.0);
  return text;
}

HBRUSH CQuorlinDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH brush = CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
  // Red behind the summary text while errors are shown.
  if (pWnd && pWnd->GetDlgCtrlID() == IDC_STATUS_LINE && m_nErrorHighlight == 1)
    pDC->SetBkColor(RGB(255, 0, 0));
  return brush;
}
