// The CPU stress panel: busy and idle times, thread count, priority, one
// Start/Stop button and the phase lamp.
#include "framework/app.h"
#include "ui/number_parse.h"
#include "ui/quorlin_dialog.h"

void CQuorlinDialog::InitCpuPanel() {
  m_ctrlCpuBusy.SetWindowText(L"5.0");
  m_ctrlCpuIdle.SetWindowText(L"5.0");
  for (int n = 1; n <= kCpuMaxThreads; ++n) {
    CString row;
    row.Format(L"%d", n);
    m_ctrlCpuThreads.AddString(row);
  }
  // The row that reads the processor count; with 16 or more processors, or
  // when the system does not say, the user chooses.
  int count = 0;
  if (m_pFacts->ProcessorCount(&count) && count >= 1 && count < kCpuMaxThreads)
    m_ctrlCpuThreads.SetCurSel(count - 1);
  m_ctrlCpuPriority.Fill(THREAD_PRIORITY_IDLE);
}

void CQuorlinDialog::OnCpuStartStop() {
  if (m_pCpuTester) {
    // Stop returns when every thread of the run is done and has posted the
    // stopped notice, which turns the lamp off.
    m_pCpuTester->Stop();
    delete m_pCpuTester;
    m_pCpuTester = nullptr;
    m_ctrlCpuBusy.EnableWindow(TRUE);
    m_ctrlCpuIdle.EnableWindow(TRUE);
    m_ctrlCpuThreads.EnableWindow(TRUE);
    m_ctrlCpuPriority.EnableWindow(TRUE);
    m_ctrlCpuStart.SetWindowText(L"Start");
    return;
  }

  m_nLastCpuPhase = 0;
  const int threadRow = m_ctrlCpuThreads.GetCurSel();
  if (threadRow < 0) {
    AfxMessageBox(L"Select number of threads.", MB_OK);
    return;
  }
  CString text;
  m_ctrlCpuThreads.GetLBText(threadRow, text);
  const int threads = panel_number::ParseInt32(text);
  m_ctrlCpuBusy.GetWindowText(text);
  const double busy = panel_number::ParseDouble(text);
  m_ctrlCpuIdle.GetWindowText(text);
  const double idle = panel_number::ParseDouble(text);
  const int row = m_ctrlCpuPriority.GetCurSel();
  if (row < 0 || row >= kThreadPriorityCount) {
    AfxMessageBox(L"Select Thread Priority.", MB_OK);
    return;
  }
  const int priority = ThreadPriorityTable[row].value;

  // Times beyond the 32-bit range of milliseconds saturate, NaN gives 0. The
  // list offers only counts Start accepts, so a refusal means that no memory
  // was left for the object or that an event, the semaphore or the control
  // thread could not be made: nothing runs, and the panel stays idle.
  m_pCpuTester = m_pTesterFactory->NewCpuTester();
  if (!m_pCpuTester ||
      !m_pCpuTester->Start(threads, panel_number::SecondsToMilliseconds(busy),
                           panel_number::SecondsToMilliseconds(idle), priority, this)) {
    // Gone before the box: a stopped notice of the run before that the box's
    // loop delivers must find no tester, and put the lamp out.
    delete m_pCpuTester;
    m_pCpuTester = nullptr;
    AfxMessageBox(L"Insufficient system resources.", MB_OK);
    return;
  }
  m_ctrlCpuBusy.EnableWindow(FALSE);
  m_ctrlCpuIdle.EnableWindow(FALSE);
  m_ctrlCpuThreads.EnableWindow(FALSE);
  m_ctrlCpuPriority.EnableWindow(FALSE);
  m_ctrlCpuStart.SetWindowText(L"Stop");
}

LRESULT CQuorlinDialog::OnCpuTestUpdate(WPARAM wParam, LPARAM) {
  if (wParam == kStoppedNotice) {
    // Stop posts this notice and the tester goes right after it, so a notice
    // that finds a tester is an earlier run's, overtaken by a Stop and a
    // Start taken from the queue ahead of it: it must not put out the lamp of
    // the run that is on now.
    if (m_pCpuTester) return 0;
    m_ctrlCpuLamp.m_nState = kIndicatorOff;
    m_ctrlCpuLamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return 0;
  }
  // A notice that arrives after Stop finds no tester.
  if (wParam != kUpdateNotice || !m_pCpuTester) return 0;
  const CpuTestStatus status = m_pCpuTester->TakeStatus();
  // An idle and the following busy publish coalesced into one notice show
  // the phase already on the lamp: no redraw then.
  if (status.nPhase != m_nLastCpuPhase) {
    m_ctrlCpuLamp.m_nState = status.nPhase;
    m_ctrlCpuLamp.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  m_nLastCpuPhase = status.nPhase;
  return 0;
}
