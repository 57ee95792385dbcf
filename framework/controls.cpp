/*
 * Forwards control calls to the attached peer and, while there is none, answers with a neutral
 * value: unchecked, zero rows, CB_ERR or empty text. The combo box search is built here on top of
 * those calls, reading the rows one at a time.
 */
#include "framework/controls.h"

#include <cwctype>

#include "framework/wnd_peer.h"

const CRuntimeClass CButton::classCButton = {"CButton", &CWnd::classCWnd};
const CRuntimeClass CEdit::classCEdit = {"CEdit", &CWnd::classCWnd};
const CRuntimeClass CStatic::classCStatic = {"CStatic", &CWnd::classCWnd};
const CRuntimeClass CComboBox::classCComboBox = {"CComboBox", &CWnd::classCWnd};

void CButton::SetCheck(int nCheck) {
  if (m_pPeer) m_pPeer->SetCheck(nCheck);
}
int CButton::GetCheck() const { return m_pPeer ? m_pPeer->GetCheck() : BST_UNCHECKED; }

void CComboBox::ResetContent() {
  if (m_pPeer) m_pPeer->ResetContent();
}
int CComboBox::AddString(LPCTSTR text) { return m_pPeer ? m_pPeer->AddString(CString(text)) : CB_ERR; }
int CComboBox::GetCount() const { return m_pPeer ? m_pPeer->GetCount() : 0; }
int CComboBox::GetCurSel() const { return m_pPeer ? m_pPeer->GetCurSel() : CB_ERR; }
int CComboBox::SetCurSel(int nSelect) { return m_pPeer ? m_pPeer->SetCurSel(nSelect) : CB_ERR; }
void CComboBox::GetLBText(int nIndex, CString& text) const {
  text = m_pPeer ? m_pPeer->GetItemText(nIndex) : CString();
}
int CComboBox::SetItemDetail(int nIndex, LPCTSTR detail) {
  return m_pPeer ? m_pPeer->SetItemDetail(nIndex, CString(detail)) : CB_ERR;
}
void CComboBox::GetItemDetail(int nIndex, CString& detail) const {
  detail = m_pPeer ? m_pPeer->GetItemDetail(nIndex) : CString();
}

namespace {
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  // Unequal lengths can't match, and this check also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}
}  // namespace

int CComboBox::FindStringExact(int nStartAfter, LPCTSTR text) const {
  const int n = GetCount();
  // Also covers a missing peer, since GetCount is then 0; the loop below uses m_pPeer unchecked.
  if (n <= 0) return CB_ERR;
  const std::wstring wanted = text ? text : L"";
  // The search starts after nStartAfter and wraps round to the top.
  int start = (nStartAfter < 0 || nStartAfter >= n) ? 0 : nStartAfter + 1;
  // With 4 rows and nStartAfter 2, start is 3 and the order is 3, 0, 1, 2, so row nStartAfter is
  // tried last.
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    if (SameTextIgnoringCase(m_pPeer->GetItemText(i).str(), wanted)) return i;
  }
  return CB_ERR;
}

int CComboBox::SelectString(int nStartAfter, LPCTSTR text) {
  int i = FindStringExact(nStartAfter, text);
  // Without a match the selection stays as it was; passing CB_ERR (-1) on would clear it.
  if (i != CB_ERR) SetCurSel(i);
  return i;
}
