#include "ui/quorlin_dialog.h"

#include "framework/app.h"

BEGIN_MESSAGE_MAP(CQuorlinDialog, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_DRAWITEM()
ON_BN_CLICKED(IDC_CPU_START, &CQuorlinDialog::OnCpuStartStop)
ON_MESSAGE(WM_MEMORY_TEST_UPDATE, &CQuorlinDialog::OnMemoryTestUpdate)
ON_BN_CLICKED(IDC_MEM_START, &CQuorlinDialog::OnMemoryStartStop)
ON_MESSAGE(WM_CPU_TEST_UPDATE, &CQuorlinDialog::OnCpuTestUpdate)
ON_BN_CLICKED(IDC_DISK1_START, &CQuorlinDialog::OnDisk1StartStop)
ON_BN_CLICKED(IDC_DISK2_START, &CQuorlinDialog::OnDisk2StartStop)
ON_BN_CLICKED(IDC_DISK3_START, &CQuorlinDialog::OnDisk3StartStop)
ON_BN_CLICKED(IDC_DISK4_START, &CQuorlinDialog::OnDisk4StartStop)
ON_BN_CLICKED(IDC_DISK5_START, &CQuorlinDialog::OnDisk5StartStop)
ON_MESSAGE(WM_DISK_TEST_UPDATE, &CQuorlinDialog::OnDiskTestUpdate)
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_MEM_AUTO, &CQuorlinDialog::OnMemoryAutoClicked)
ON_BN_CLICKED(IDC_DONT_SLEEP, &CQuorlinDialog::OnDontSleepClicked)
END_MESSAGE_MAP()

CQuorlinDialog::CQuorlinDialog() : CDialogEx(IDD_MAIN_DIALOG, nullptr) {
  // Testers null, counters zero and lamps Off come from the member
  // initialisers; the icon comes from the program's own resources.
  CWinApp* app = AfxGetApp();
  m_hIcon = app ? app->LoadIcon(IDI_APP_ICON) : nullptr;
}

// The testers are the panels' and OnCancel's to stop and destroy.
CQuorlinDialog::~CQuorlinDialog() = default;

void CQuorlinDialog::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_MEM_LAMP, m_ctrlMemLamp);
  DDX_Control(pDX, IDC_MEM_SIZE, m_ctrlMemSize);
  DDX_Control(pDX, IDC_MEM_WAIT, m_ctrlMemWait);
  DDX_Control(pDX, IDC_MEM_START, m_ctrlMemStart);
  DDX_Control(pDX, IDC_MEM_STARTED, m_ctrlMemStarted);
  DDX_Control(pDX, IDC_MEM_LAST_COMPARE, m_ctrlMemLastCompare);
  DDX_Control(pDX, IDC_MEM_COPY_TIME, m_ctrlMemCopyTime);
  DDX_Control(pDX, IDC_MEM_COMPARE_TIME, m_ctrlMemCompareTime);
  DDX_Control(pDX, IDC_MEM_COUNT, m_ctrlMemCount);
  DDX_Control(pDX, IDC_MEM_ERRORS, m_ctrlMemErrors);
  DDX_Control(pDX, IDC_CPU_THREADS, m_ctrlCpuThreads);
  DDX_Control(pDX, IDC_CPU_LAMP, m_ctrlCpuLamp);
  DDX_Control(pDX, IDC_CPU_BUSY, m_ctrlCpuBusy);
  DDX_Control(pDX, IDC_CPU_IDLE, m_ctrlCpuIdle);
  DDX_Control(pDX, IDC_CPU_START, m_ctrlCpuStart);
  DDX_Control(pDX, IDC_DISK1_LAMP, m_ctrlDiskLamp[0]);
  DDX_Control(pDX, IDC_DISK2_LAMP, m_ctrlDiskLamp[1]);
  DDX_Control(pDX, IDC_DISK3_LAMP, m_ctrlDiskLamp[2]);
  DDX_Control(pDX, IDC_DISK4_LAMP, m_ctrlDiskLamp[3]);
  DDX_Control(pDX, IDC_DISK5_LAMP, m_ctrlDiskLamp[4]);
  DDX_Control(pDX, IDC_STATUS_LINE, m_ctrlStatusLine);
  DDX_Control(pDX, IDC_MEM_AUTO, m_ctrlMemAuto);
  DDX_Control(pDX, IDC_MEM_PRIORITY, m_ctrlMemPriority);
  DDX_Control(pDX, IDC_CPU_PRIORITY, m_ctrlCpuPriority);
  DDX_Control(pDX, IDC_DONT_SLEEP, m_ctrlDontSleep);
  DDX_Control(pDX, IDC_MEM_COMPARE_SPEED, m_ctrlMemCompareSpeed);
  DDX_Control(pDX, IDC_MEM_COPY_SPEED, m_ctrlMemCopySpeed);
}

BOOL CQuorlinDialog::OnInitDialog() {
  CDialogEx::OnInitDialog();

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // Shown before returning, so the dialog stays at the template's position
  // (the top-left corner) instead of being centred.
  ShowWindow(SW_SHOW);

  InitMemoryPanel();
  InitCpuPanel();
  InitDiskPanels();

  m_ctrlDontSleep.SetCheck(BST_CHECKED);
  OnDontSleepClicked();

  // The dialog manager focuses the first tab stop, the "Auto" check box.
  return TRUE;
}

void CQuorlinDialog::OnDontSleepClicked() {
  // The result is not examined: the program runs the same either way.
  m_pFacts->SetSystemAwake(m_ctrlDontSleep.GetCheck() == BST_CHECKED);
}

// Enter must not close the dialog: nothing to do.
void CQuorlinDialog::OnOK() {}

void CQuorlinDialog::OnCancel() {
  // Each Stop returns only once that tester's threads have ended, so the
  // dialog goes away after the last of them. No control is touched.
  if (m_pMemoryTester) {
    m_pMemoryTester->Stop();
    delete m_pMemoryTester;
    m_pMemoryTester = nullptr;
  }
  if (m_pCpuTester) {
    m_pCpuTester->Stop();
    delete m_pCpuTester;
    m_pCpuTester = nullptr;
  }
  for (int slot = 0; slot < kDiskSlotCount; ++slot) {
    if (m_pDiskTesters[slot]) {
      m_pDiskTesters[slot]->Stop();
      delete m_pDiskTesters[slot];
      m_pDiskTesters[slot] = nullptr;
    }
  }
  CDialogEx::OnCancel();
}

void CQuorlinDialog::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, dc.GetSafeHdc(), 0);

    const int cxIcon = AfxGetSystemMetrics(SM_CXICON);
    const int cyIcon = AfxGetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialogEx::OnPaint();
  }
}

// The picture shown while the minimised window is dragged.
HICON CQuorlinDialog::OnQueryDragIcon() { return m_hIcon; }

void CQuorlinDialog::OnDrawItem(int nIDCtl, AfxDrawItem* lpDrawItemStruct) {
  // The lamps are the template's only owner-drawn controls.
  CWnd* item = GetDlgItem(nIDCtl);
  if (item && item->IsKindOf(RUNTIME_CLASS(CQRLIndicator)))
    static_cast<CQRLIndicator*>(item)->DrawItem(lpDrawItemStruct);
  CDialogEx::OnDrawItem(nIDCtl, lpDrawItemStruct);
}
