#include "ui/thread_priority.h"

IMPLEMENT_DYNAMIC(CThreadPriorityComboBox, CComboBox)

BEGIN_MESSAGE_MAP(CThreadPriorityComboBox, CComboBox)
END_MESSAGE_MAP()

void CThreadPriorityComboBox::Fill(std::int32_t priority) {
  ResetContent();
  for (int i = 0; i < kThreadPriorityCount; ++i) {
    AddString(ThreadPriorityTable[i].name);
    // By table index, not by what AddString reports: row i is table row i.
    if (ThreadPriorityTable[i].value == priority) SetCurSel(i);
  }
}
