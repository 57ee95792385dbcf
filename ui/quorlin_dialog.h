// CQuorlinDialog: the program's only window. It hosts the memory test, CPU
// stress and five disk stress panels, owns their testers while they exist,
// receives the testers' status messages and stops every tester before it
// closes. The panels' handlers live in memory_panel.cpp, cpu_panel.cpp and
// disk_panel.cpp.
#pragma once
#include <cstdint>

#include "engines/cpu_tester.h"
#include "engines/disk_tester.h"
#include "engines/memory_tester.h"
#include "framework/controls.h"
#include "framework/dc.h"
#include "framework/dialog.h"
#include "ui/indicator.h"
#include "ui/resource.h"
#include "ui/system_facts.h"
#include "ui/tester_factory.h"
#include "ui/thread_priority.h"

// The control identifiers of one disk slot.
struct DiskSlotIds {
  int nLamp;
  int nDrive;   // drive list
  int nStart;   // Start/Stop button
  int nSpeed;   // speed text
  int nStatus;  // status text
};

inline constexpr int kDiskSlotCount = 5;
// Slot k is "Disk k+1". The ids do not follow one pattern (slot 4's lamp comes
// before its drive list): always look them up here.
inline constexpr DiskSlotIds DiskSlotControls[kDiskSlotCount] = {
    {IDC_DISK1_LAMP, IDC_DISK1_DRIVE, IDC_DISK1_START, IDC_DISK1_SPEED, IDC_DISK1_STATUS},
    {IDC_DISK2_LAMP, IDC_DISK2_DRIVE, IDC_DISK2_START, IDC_DISK2_SPEED, IDC_DISK2_STATUS},
    {IDC_DISK3_LAMP, IDC_DISK3_DRIVE, IDC_DISK3_START, IDC_DISK3_SPEED, IDC_DISK3_STATUS},
    {IDC_DISK4_LAMP, IDC_DISK4_DRIVE, IDC_DISK4_START, IDC_DISK4_SPEED, IDC_DISK4_STATUS},
    {IDC_DISK5_LAMP, IDC_DISK5_DRIVE, IDC_DISK5_START, IDC_DISK5_SPEED, IDC_DISK5_STATUS},
};

class CQuorlinDialog : public CDialogEx {
 public:
  CQuorlinDialog();
  ~CQuorlinDialog() override;

  // Test seams, set before the window is created; not owned. Null restores
  // the defaults (the platform layer, plain new testers).
  void SetSystemFactsForTest(SystemFacts* facts) { m_pFacts = facts ? facts : &m_platformFacts; }
  void SetTesterFactoryForTest(TesterFactory* factory) {
    m_pTesterFactory = factory ? factory : &m_defaultTesterFactory;
  }

  // Seconds as the memory panel shows a duration ("2.500 sec", "250.0 msec").
  static CString FormatDuration(double seconds);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  void OnPaint();
  HICON OnQueryDragIcon();
  void OnDrawItem(int nIDCtl, AfxDrawItem* lpDrawItemStruct);
  void OnDontSleepClicked();

  // Memory test panel (memory_panel.cpp).
  void OnMemoryStartStop();
  void OnMemoryAutoClicked();
  void UpdateMemoryControls();
  LRESULT OnMemoryTestUpdate(WPARAM wParam, LPARAM lParam);
  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

  // CPU stress panel (cpu_panel.cpp).
  void OnCpuStartStop();
  LRESULT OnCpuTestUpdate(WPARAM wParam, LPARAM lParam);

  // Disk stress panels (disk_panel.cpp).
  void OnDiskStartStop(int slot);
  void OnDisk1StartStop() { OnDiskStartStop(0); }
  void OnDisk2StartStop() { OnDiskStartStop(1); }
  void OnDisk3StartStop() { OnDiskStartStop(2); }
  void OnDisk4StartStop() { OnDiskStartStop(3); }
  void OnDisk5StartStop() { OnDiskStartStop(4); }
  LRESULT OnDiskTestUpdate(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  // The panels' steps of the dialog's opening.
  void InitMemoryPanel();
  void InitCpuPanel();
  void InitDiskPanels();
  // Writes what changed from the last shown memory status; the lamp follows
  // the state only while the run is on (`withState`).
  void ShowMemoryStatus(const MemoryTestStatus& status, bool withState);
  // Writes a disk slot's speed and status texts from `status`.
  void ShowDiskStatus(int slot, const DiskTestStatus& status);
  // Whether control `id` is a disk slot's status text showing errors.
  bool IsDiskStatusWithErrors(int id) const;

  // Owned while a run is on; null while the panel is idle.
  CMemoryTester* m_pMemoryTester = nullptr;
  MemoryTestStatus m_lastMemoryStatus{};
  CCPUTester* m_pCpuTester = nullptr;
  std::int32_t m_nLastCpuPhase = 0;
  CDiskTester* m_pDiskTesters[kDiskSlotCount] = {};
  std::int32_t m_nErrorHighlight = 0;  // 1 while the shown error count is not 0
  // Per disk slot: 1 while its status text shows an error count above 0.
  std::int32_t m_nDiskErrorHighlight[kDiskSlotCount] = {};
  HICON m_hIcon = nullptr;

  // Bound to their controls by DoDataExchange.
  CQRLIndicator m_ctrlMemLamp;
  CEdit m_ctrlMemSize;
  CEdit m_ctrlMemWait;
  CButton m_ctrlMemStart;
  CStatic m_ctrlMemStarted;
  CStatic m_ctrlMemLastCompare;
  CStatic m_ctrlMemCopyTime;
  CStatic m_ctrlMemCompareTime;
  CStatic m_ctrlMemCount;
  CStatic m_ctrlMemErrors;
  CComboBox m_ctrlCpuThreads;
  CQRLIndicator m_ctrlCpuLamp;
  CEdit m_ctrlCpuBusy;
  CEdit m_ctrlCpuIdle;
  CButton m_ctrlCpuStart;
  CQRLIndicator m_ctrlDiskLamp[kDiskSlotCount];
  CStatic m_ctrlStatusLine;
  CButton m_ctrlMemAuto;
  CThreadPriorityComboBox m_ctrlMemPriority;
  CThreadPriorityComboBox m_ctrlCpuPriority;
  CButton m_ctrlDontSleep;
  CStatic m_ctrlMemCompareSpeed;
  CStatic m_ctrlMemCopySpeed;

  // Test seams (defaults: the platform layer, plain new testers).
  SystemFacts m_platformFacts;
  SystemFacts* m_pFacts = &m_platformFacts;
  TesterFactory m_defaultTesterFactory;
  TesterFactory* m_pTesterFactory = &m_defaultTesterFactory;
};
