// CDialogEx: a modal dialog made from a dialog template, with control binding.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <new>

#include "framework/wnd.h"

class CDialogEx;

class CDataExchange {
 public:
  CDataExchange(CDialogEx* dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
  CDialogEx* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

// Attaches `control` to the dialog's child with id `nIDC`; from then on
// GetDlgItem(nIDC) returns &control.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);

class CDialogEx : public CWnd {
 public:
  static const CRuntimeClass classCDialogEx;
  const CRuntimeClass* GetRuntimeClass() const override { return &classCDialogEx; }

  explicit CDialogEx(UINT nIDTemplate, CWnd* pParent = nullptr);
  ~CDialogEx() override;

  // Creates the dialog from its template, runs it until EndDialog, destroys
  // the window and returns EndDialog's result (-1 if it cannot be created).
  virtual std::intptr_t DoModal();
  // Creates the dialog without a modal loop (tests pump with the backend's
  // testing helpers). FALSE if it cannot be created.
  BOOL CreateModeless();
  // Destroys a window made by CreateModeless.
  void DestroyModeless();
  void EndDialog(int nResult);
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  UINT GetTemplateId() const { return m_nIDTemplate; }

  // Backend side: the window has been created; call OnInitDialog.
  BOOL AttachAndInit(CWndPeer* dialogPeer);
  // Backend side: the window is going away; detach every bound object.
  void DetachAll();
  // Binding used by DDX_Control and GetDlgItem.
  void Bind(int nIDC, CWnd& control);
  CWnd* ItemById(int nIDC) const;
  CWnd* GetDlgItem(int nID) const override;

 protected:
  virtual void DoDataExchange(CDataExchange* pDX) { (void)pDX; }
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  DECLARE_MESSAGE_MAP()

 private:
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
  std::map<int, CWnd*> m_bound;
  mutable std::map<int, std::unique_ptr<CWnd>> m_temporary;
  CWndPeer* m_pOwnedPeer = nullptr;  // a modeless window's peer
};
