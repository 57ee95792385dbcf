// Stand-ins for a backend's window and drawing surface, so the lamp and the
// priority list can be checked without a toolkit: a window peer with a chosen
// client rectangle and list rows, and a drawing surface that records calls.
#pragma once
#include <vector>

#include "framework/dc.h"
#include "framework/wnd_peer.h"

class FakeWndPeer : public CWndPeer {
 public:
  BOOL Post(UINT, WPARAM, LPARAM) override { return FALSE; }
  LRESULT DefaultHandling(UINT, WPARAM, LPARAM) override { return 0; }
  void SetText(const CString& text) override { text_ = text; }
  CString GetText() const override { return text_; }
  void Enable(bool enable) override { enabled_ = enable; }
  bool IsEnabled() const override { return enabled_; }
  void Show(bool show) override { visible_ = show; }
  bool IsVisible() const override { return visible_; }
  CRect ClientRect() const override { return client_; }
  void Redraw(UINT) override { ++redraws_; }
  int ControlId() const override { return id_; }
  CWndPeer* Child(int) const override { return nullptr; }
  CWndPeer* ParentPeer() const override { return nullptr; }
  CWnd* Owner() const override { return owner_; }
  void SetOwner(CWnd* wnd) override { owner_ = wnd; }
  void Focus() override {}
  CWndPeer* FocusedChild() const override { return nullptr; }

  // A list as the system's unsorted drop-down list behaves.
  void ResetContent() override {
    rows_.clear();
    sel_ = CB_ERR;
  }
  int AddString(const CString& text) override {
    rows_.push_back(text);
    return static_cast<int>(rows_.size()) - 1;
  }
  int GetCount() const override { return static_cast<int>(rows_.size()); }
  int GetCurSel() const override { return sel_; }
  int SetCurSel(int index) override {
    if (index < 0 || index >= GetCount()) {
      sel_ = CB_ERR;
      return CB_ERR;
    }
    sel_ = index;
    return index;
  }
  CString GetItemText(int index) const override {
    return index >= 0 && index < GetCount() ? rows_[static_cast<std::size_t>(index)] : CString();
  }

  CRect client_;
  int id_ = 0;
  int redraws_ = 0;
  std::vector<CString> rows_;

 private:
  CString text_;
  bool enabled_ = true;
  bool visible_ = true;
  CWnd* owner_ = nullptr;
  int sel_ = CB_ERR;
};

// Records what is drawn, with the pen, brush and background colour in use.
class RecordingDCPeer : public CDCPeer {
 public:
  struct Fill {
    CRect rect;
    UINT options;
    COLORREF bk;
    int textLength;
  };
  struct Shape {
    CRect box;
    bool hasPen, hasBrush;
    int penStyle, penWidth;
    COLORREF penColor, brushColor;
  };

  void SetBkColor(COLORREF color) override { bk_ = color; }
  void ExtTextOut(int, int, UINT options, const CRect* rect, const wchar_t*, int count) override {
    fills.push_back({rect ? *rect : CRect(), options, bk_, count});
  }
  void UsePen(const CPen* pen) override { pen_ = pen; }
  void UseBrush(const CBrush* brush) override { brush_ = brush; }
  void Ellipse(int l, int t, int r, int b) override {
    Shape s{CRect(l, t, r, b), pen_ != nullptr, brush_ != nullptr, 0, 0, 0, 0};
    if (pen_) {
      s.penStyle = pen_->m_nStyle;
      s.penWidth = pen_->m_nWidth;
      s.penColor = pen_->m_color;
    }
    if (brush_) s.brushColor = brush_->m_color;
    ellipses.push_back(s);
  }
  void DrawIcon(int x, int y, HICON icon) override { icons.push_back({x, y, icon}); }
  WPARAM Handle() const override { return handle; }

  COLORREF bk() const { return bk_; }
  const CPen* pen() const { return pen_; }
  const CBrush* brush() const { return brush_; }

  struct Icon {
    int x, y;
    HICON icon;
  };

  std::vector<Fill> fills;
  std::vector<Shape> ellipses;
  std::vector<Icon> icons;
  WPARAM handle = 0;  // what the context gives as its device handle

 private:
  COLORREF bk_ = 0;
  const CPen* pen_ = nullptr;
  const CBrush* brush_ = nullptr;
};
