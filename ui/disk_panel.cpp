// The five disk stress panels: one piece of code working on a slot index,
// finding the slot's controls through DiskSlotControls.
#include <cstdint>
#include <vector>

#include "framework/app.h"
#include "framework/wnd_peer.h"
#include "ui/panel_text.h"
#include "ui/quorlin_dialog.h"

namespace {
// A drive list has no member object: a list view over its window while in
// use, so the list calls run on the real control. Detaches on destruction.
class DriveList : public CComboBox {
 public:
  DriveList(const CQuorlinDialog* dlg, int slot) {
    CWnd* wnd = dlg->GetDlgItem(DiskSlotControls[slot].nDrive);
    SetPeer(wnd ? wnd->GetPeer() : nullptr);
  }
  ~DriveList() override { SetPeer(nullptr); }
};
}  // namespace

void CQuorlinDialog::InitDiskPanels() {
  const std::vector<std::wstring> drives = m_pFacts->ListDrives();
  // Each row's text stays the bare drive name, which Start opens; the size,
  // where the system gives it, is the row's detail in the dropped list.
  std::vector<CString> sizes(drives.size());
  for (std::size_t i = 0; i < drives.size(); ++i) {
    std::uint64_t bytes = 0;
    if (m_pFacts->DriveSize(drives[i], &bytes)) sizes[i] = panel_text::FormatDriveSize(bytes);
  }
  for (int slot = 0; slot < kDiskSlotCount; ++slot) {
    DriveList list(this, slot);
    for (std::size_t i = 0; i < drives.size(); ++i) {
      const int row = list.AddString(drives[i].c_str());
      if (row >= 0 && !sizes[i].IsEmpty()) list.SetItemDetail(row, sizes[i]);
    }
  }
  // The first five fixed drives, in list order, one per slot.
  int next = 0;
  for (const std::wstring& drive : drives) {
    if (next >= kDiskSlotCount) break;
    if (!m_pFacts->IsFixedDrive(drive)) continue;
    DriveList(this, next).SelectString(-1, drive.c_str());
    ++next;
  }
}

void CQuorlinDialog::OnDiskStartStop(int slot) {
  if (slot < 0 || slot >= kDiskSlotCount) return;
  const DiskSlotIds& ids = DiskSlotControls[slot];
  CQRLIndicator* lamp = &m_ctrlDiskLamp[slot];
  DriveList list(this, slot);
  CWnd* button = GetDlgItem(ids.nStart);

  if (m_pDiskTesters[slot]) {
    // Waits for the reader only briefly: a read that does not end is left to
    // the reader, and the window goes on answering. The texts show the run's
    // last figures, every read that came back counted.
    m_pDiskTesters[slot]->Stop();
    ShowDiskStatus(slot, m_pDiskTesters[slot]->Take());
    delete m_pDiskTesters[slot];
    m_pDiskTesters[slot] = nullptr;
    lamp->m_nState = kIndicatorOff;
    lamp->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    list.EnableWindow(TRUE);
    if (button) button->SetWindowText(L"Start");
    return;
  }

  const int row = list.GetCurSel();
  if (row < 0) {
    AfxMessageBox(L"Select drive.", MB_OK);
    return;
  }
  CString drive;
  list.GetLBText(row, drive);
  m_pDiskTesters[slot] = m_pTesterFactory->NewDiskTester(slot);
  CString error;
  bool started = false;
  if (!m_pDiskTesters[slot]) {
    error = L"Insufficient memory.";
  } else {
    started = m_pDiskTesters[slot]->Start(drive, this, slot, error);
  }
  if (!started) {
    AfxMessageBox(error, MB_OK);
    delete m_pDiskTesters[slot];
    m_pDiskTesters[slot] = nullptr;
    return;
  }
  lamp->m_nState = kIndicatorActive;
  lamp->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  list.EnableWindow(FALSE);
  if (button) button->SetWindowText(L"Stop");
}

LRESULT CQuorlinDialog::OnDiskTestUpdate(WPARAM wParam, LPARAM lParam) {
  if (wParam != kUpdateNotice) return 0;
  // A notice for a slot that has been stopped meanwhile is dropped here.
  if (lParam < 0 || lParam >= kDiskSlotCount || !m_pDiskTesters[lParam]) return 0;
  const int slot = static_cast<int>(lParam);
  ShowDiskStatus(slot, m_pDiskTesters[slot]->Take());
  return 0;
}

void CQuorlinDialog::ShowDiskStatus(int slot, const DiskTestStatus& status) {
  const DiskSlotIds& ids = DiskSlotControls[slot];
  // Until a read has been timed the speed text keeps what it shows.
  CString speed;
  if (panel_text::FormatDiskSpeed(status.m_nBytesRead, status.m_dReadTime, &speed)) {
    if (CWnd* text = GetDlgItem(ids.nSpeed)) text->SetWindowText(speed);
  }
  // Set before the text, whose repaint asks OnCtlColor for the background.
  m_nDiskErrorHighlight[slot] = status.m_nErrorCount > 0 ? 1 : 0;
  if (CWnd* text = GetDlgItem(ids.nStatus))
    text->SetWindowText(panel_text::FormatDiskStatus(status.m_nBytesRead, status.m_nErrorCount));
}

bool CQuorlinDialog::IsDiskStatusWithErrors(int id) const {
  for (int slot = 0; slot < kDiskSlotCount; ++slot)
    if (DiskSlotControls[slot].nStatus == id) return m_nDiskErrorHighlight[slot] == 1;
  return false;
}
