#include "framework/dialog.h"

#include "framework/backend.h"
#include "framework/wnd_peer.h"

const CRuntimeClass CDialogEx::classCDialogEx = {"CDialogEx", &CWnd::classCWnd};

BEGIN_MESSAGE_MAP(CDialogEx, CWnd)
ON_COMMAND(IDOK, &CDialogEx::OnOK)
ON_COMMAND(IDCANCEL, &CDialogEx::OnCancel)
END_MESSAGE_MAP()

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
  if (!pDX->m_bSaveAndValidate) pDX->m_pDlgWnd->Bind(nIDC, control);
}

CDialogEx::CDialogEx(UINT nIDTemplate, CWnd* pParent) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParent) {}

CDialogEx::~CDialogEx() {
  if (m_pOwnedPeer) DestroyModeless();
  DetachAll();
}

std::intptr_t CDialogEx::DoModal() { return afx_backend::RunModalDialog(this); }

BOOL CDialogEx::CreateModeless() {
  m_pOwnedPeer = afx_backend::CreateModelessDialog(this);
  return m_pOwnedPeer ? TRUE : FALSE;
}

void CDialogEx::DestroyModeless() {
  CWndPeer* peer = m_pOwnedPeer;
  m_pOwnedPeer = nullptr;
  if (peer) afx_backend::DestroyModelessDialog(this, peer);
}

void CDialogEx::EndDialog(int nResult) {
  if (m_pPeer) m_pPeer->EndModal(nResult);
}

BOOL CDialogEx::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialogEx::AttachAndInit(CWndPeer* dialogPeer) {
  SetPeer(dialogPeer);
  dialogPeer->SetOwner(this);
  return OnInitDialog();
}

void CDialogEx::DetachAll() {
  // Bound members of a derived dialog are already destroyed when this runs
  // from ~CDialogEx; their own destructors let go of their controls. So a
  // bound object is touched only while its control still names it as owner.
  for (auto& [id, wnd] : m_bound) {
    CWndPeer* child = m_pPeer ? m_pPeer->Child(id) : nullptr;
    if (child && child->Owner() == wnd) {
      child->SetOwner(nullptr);
      wnd->SetPeer(nullptr);
    }
  }
  m_bound.clear();
  for (auto& [id, wnd] : m_temporary) {
    if (wnd->GetPeer() && wnd->GetPeer()->Owner() == wnd.get()) wnd->GetPeer()->SetOwner(nullptr);
    wnd->SetPeer(nullptr);
  }
  m_temporary.clear();
  if (m_pPeer && m_pPeer->Owner() == this) m_pPeer->SetOwner(nullptr);
  SetPeer(nullptr);
}

void CDialogEx::Bind(int nIDC, CWnd& control) {
  CWndPeer* child = m_pPeer ? m_pPeer->Child(nIDC) : nullptr;
  if (!child) return;
  m_temporary.erase(nIDC);
  control.SetPeer(child);
  child->SetOwner(&control);
  m_bound[nIDC] = &control;
}

CWnd* CDialogEx::ItemById(int nIDC) const {
  auto b = m_bound.find(nIDC);
  if (b != m_bound.end()) return b->second;
  auto t = m_temporary.find(nIDC);
  if (t != m_temporary.end()) return t->second.get();
  CWndPeer* child = m_pPeer ? m_pPeer->Child(nIDC) : nullptr;
  if (!child) return nullptr;
  if (child->Owner()) return child->Owner();
  // A control without a member: an object of the dialog's own for the life of
  // the window, as callers do not own what GetDlgItem returns.
  auto* wnd = new (std::nothrow) CWnd();
  if (!wnd) return nullptr;
  wnd->SetPeer(child);
  child->SetOwner(wnd);
  m_temporary[nIDC].reset(wnd);
  return wnd;
}

CWnd* CDialogEx::GetDlgItem(int nID) const { return ItemById(nID); }

BOOL CDialogEx::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialogEx::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }
