// The control classes: CButton, CEdit, CStatic, CComboBox.
#pragma once
#include "framework/wnd.h"

class CButton : public CWnd {
 public:
  static const CRuntimeClass classCButton;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCButton; }
  void SetCheck(int nCheck);  // BST_CHECKED / BST_UNCHECKED
  int GetCheck() const;
};

class CEdit : public CWnd {
 public:
  static const CRuntimeClass classCEdit;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCEdit; }
};

class CStatic : public CWnd {
 public:
  static const CRuntimeClass classCStatic;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCStatic; }
};

class CComboBox : public CWnd {
 public:
  static const CRuntimeClass classCComboBox;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCComboBox; }
  void ResetContent();
  int AddString(LPCTSTR text);  // index of the new row (unsorted: the last)
  int GetCount() const;
  int GetCurSel() const;        // CB_ERR when nothing is selected
  int SetCurSel(int nSelect);   // -1 clears the selection
  void GetLBText(int nIndex, CString& text) const;
  // A detail shown after row nIndex in the dropped list (a drive's size),
  // where the toolkit's list shows one; the closed box and GetLBText keep
  // the row's own text. CB_ERR where none is shown or nIndex is no row.
  int SetItemDetail(int nIndex, LPCTSTR detail);
  void GetItemDetail(int nIndex, CString& detail) const;
  // Row whose text equals `text` (case-insensitive, as the system's list
  // does), searching after nStartAfter (-1: from the top); CB_ERR if none.
  int FindStringExact(int nStartAfter, LPCTSTR text) const;
  int SelectString(int nStartAfter, LPCTSTR text);
};
