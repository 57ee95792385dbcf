// Driving real dialogs from tests: the test thread pumps the queue the way a
// modal loop does (IsDialogMessage first), clicks through the controls
// themselves and reads back what the system made of the template.
#include "framework/win32/win32_api.h"

#include <cstdio>
#include <vector>

#include "framework/testing.h"
#include "framework/win32/png_writer.h"
#include "framework/win32/win32_peers.h"

using afx_win32::DialogPeer;
using afx_win32::WndPeer;

namespace {

HWND HwndOf(CWnd* wnd) {
  return wnd && wnd->GetPeer() ? static_cast<WndPeer*>(wnd->GetPeer())->Hwnd() : nullptr;
}

HWND DialogHwnd(CDialogEx* dlg) { return HwndOf(dlg); }

bool IsDialogWindow(HWND hwnd) {
  wchar_t name[16] = {};
  return hwnd && ::GetClassNameW(hwnd, name, 16) > 0 && std::wstring(name) == L"#32770";
}

// One message out of the queue, as a dialog's loop would handle it.
bool PumpOne() {
  MSG msg;
  if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (IsDialogWindow(root) && ::IsDialogMessageW(root, &msg)) return true;
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
  return true;
}

void PumpPending() {
  // Bounded in count and time: an engine that posts again as soon as its
  // notice is taken (a small memory block with no wait) keeps the queue from
  // ever running dry.
  const ULONGLONG end = ::GetTickCount64() + 200;
  for (int i = 0; i < 10000 && PumpOne(); ++i) {
    if (::GetTickCount64() >= end) break;
  }
}

// Pixels to dialog units: the inverse of MapDialogRect, exact where a dialog
// unit maps to this pixel, else the nearest.
LONG ToDlu(HWND dlg, LONG px, bool horizontal) {
  RECT unit{0, 0, 4, 8};
  ::MapDialogRect(dlg, &unit);
  const int base = horizontal ? unit.right : unit.bottom;
  const int per = horizontal ? 4 : 8;
  if (base <= 0) return px;
  LONG guess = ::MulDiv(px, per, base);
  for (LONG d : {guess, guess - 1, guess + 1}) {
    RECT r{0, 0, horizontal ? d : 0, horizontal ? 0 : d};
    ::MapDialogRect(dlg, &r);
    if ((horizontal ? r.right : r.bottom) == px) return d;
  }
  return guess;
}

HWND ChildByIndex(HWND dlg, int index) {
  HWND c = ::GetWindow(dlg, GW_CHILD);
  for (int i = 0; c && i < index; ++i) c = ::GetWindow(c, GW_HWNDNEXT);
  return c;
}

}  // namespace

namespace afx_test {

void InitToolkit(int, char**) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&init);
}

void Pump(int ms) {
  PumpPending();
  if (ms <= 0) return;
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(ms);
  for (;;) {
    ULONGLONG now = ::GetTickCount64();
    if (now >= end) break;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    PumpPending();
  }
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    PumpPending();
    if (done()) return true;
    ULONGLONG now = ::GetTickCount64();
    if (now >= end) return done();
    ULONGLONG wait = end - now;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(wait < 10 ? wait : 10), QS_ALLINPUT);
  }
}

void Click(CDialogEx* dlg, int id) {
  HWND h = DialogHwnd(dlg);
  HWND c = h ? ::GetDlgItem(h, id) : nullptr;
  // A user cannot press a hidden or disabled control.
  if (!c || !::IsWindowVisible(c) || !::IsWindowEnabled(c)) return;
  // The button presses itself: it toggles a check box and notifies the dialog.
  ::SendMessageW(c, BM_CLICK, 0, 0);
  Pump(0);
}

void PressKey(CDialogEx* dlg, int vk) {
  HWND h = DialogHwnd(dlg);
  if (!h) return;
  HWND target = ::GetFocus();
  if (!target || (target != h && !::IsChild(h, target))) target = h;
  // Through the queue, so IsDialogMessage turns Enter into IDOK and Esc into
  // IDCANCEL exactly as in the modal loop.
  ::PostMessageW(target, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
  ::PostMessageW(target, WM_KEYUP, static_cast<WPARAM>(vk), static_cast<LPARAM>(0xC0000001u));
  Pump(0);
}

void CloseBox(CDialogEx* dlg) {
  HWND h = DialogHwnd(dlg);
  if (!h) return;
  ::SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump(0);
}

void TypeText(CDialogEx* dlg, int id, const CString& text) {
  HWND h = DialogHwnd(dlg);
  HWND c = h ? ::GetDlgItem(h, id) : nullptr;
  if (!c) return;
  ::SendMessageW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.GetString()));
  Pump(0);
}

void PickRow(CDialogEx* dlg, int id, int row) {
  HWND h = DialogHwnd(dlg);
  HWND c = h ? ::GetDlgItem(h, id) : nullptr;
  if (!c) return;
  ::SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
  // CB_SETCURSEL does not notify; a pick with the mouse does.
  ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
  Pump(0);
}

bool IsOpen(CDialogEx* dlg) {
  HWND h = DialogHwnd(dlg);
  if (!h || !::IsWindow(h) || !::IsWindowVisible(h)) return false;
  DialogPeer* peer = DialogPeer::FromHwnd(h);
  return peer && !peer->Ended();
}

namespace {

// The pixels of the rectangle (x, y, w, h) of `top`'s window DC (frame
// included), as 32-bit BGRX rows from the top: what is on the screen, not a
// new paint (PrintWindow would ask every control to draw itself again, which
// not every system does fully). `printFallback`: where the DC cannot be read,
// have the window print itself instead (whole windows only).
bool CaptureWindow(HWND top, int x, int y, int w, int h, bool printFallback,
                   std::vector<unsigned char>* bgrx) {
  if (w <= 0 || h <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (dib && bits) {
    HGDIOBJ old = ::SelectObject(mem, dib);
    HDC wdc = ::GetWindowDC(top);
    ok = wdc && ::BitBlt(mem, 0, 0, w, h, wdc, x, y, SRCCOPY) != FALSE;
    if (wdc) ::ReleaseDC(top, wdc);
    if (!ok && printFallback) ok = ::PrintWindow(top, mem, 0) != FALSE;
    ::GdiFlush();
    if (ok) {
      const auto* px = static_cast<const unsigned char*>(bits);
      bgrx->assign(px, px + static_cast<size_t>(w) * h * 4);
    }
    ::SelectObject(mem, old);
  }
  if (dib) ::DeleteObject(dib);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace

bool SaveScreenshot(CWnd* wnd, const char* path) {
  HWND h = HwndOf(wnd);
  if (!h || !path) return false;
  ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump(0);
  RECT wr{};
  ::GetWindowRect(h, &wr);
  const int w = wr.right - wr.left, hgt = wr.bottom - wr.top;
  std::vector<unsigned char> px;
  if (!CaptureWindow(h, 0, 0, w, hgt, true, &px)) return false;
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * hgt * 3);
  for (size_t i = 0, n = static_cast<size_t>(w) * hgt; i < n; ++i) {
    rgb[i * 3 + 0] = px[i * 4 + 2];
    rgb[i * 3 + 1] = px[i * 4 + 1];
    rgb[i * 3 + 2] = px[i * 4 + 0];
  }
  return afx_win32::WritePngRgb(path, w, hgt, rgb.data());
}

bool GrabPicture(CWnd* wnd, Picture* out) {
  HWND h = HwndOf(wnd);
  if (!h || !out || !::IsWindowVisible(h)) return false;
  // A control's client area, read through its top-level window's DC.
  HWND top = ::GetAncestor(h, GA_ROOT);
  RECT client{}, topRect{};
  ::GetClientRect(h, &client);
  ::MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&client), 2);
  ::GetWindowRect(top, &topRect);
  const int w = client.right - client.left, hgt = client.bottom - client.top;
  std::vector<unsigned char> px;
  if (!CaptureWindow(top, client.left - topRect.left, client.top - topRect.top, w, hgt, false, &px)) return false;
  out->width = w;
  out->height = hgt;
  out->pixels.resize(static_cast<size_t>(w) * hgt);
  for (size_t i = 0; i < out->pixels.size(); ++i) out->pixels[i] = RGB(px[i * 4 + 2], px[i * 4 + 1], px[i * 4 + 0]);
  return true;
}

bool Describe(CDialogEx* dlg, int id_or_index, bool by_index, ControlInfo* out) {
  HWND h = DialogHwnd(dlg);
  if (!h || !out) return false;
  HWND c = by_index ? ChildByIndex(h, id_or_index) : ::GetDlgItem(h, id_or_index);
  if (!c) return false;

  wchar_t name[64] = {};
  ::GetClassNameW(c, name, 64);
  std::wstring cls(name);
  // Versioned class names ("6.0.x.y!Button") are the same kind.
  size_t bang = cls.find(L'!');
  if (bang != std::wstring::npos) cls.erase(0, bang + 1);
  out->className = CString(cls);
  // The style in the template's terms: what the system turned into state
  // (reported as such) or moved elsewhere is put back.
  DWORD style = static_cast<DWORD>(::GetWindowLongW(c, GWL_STYLE));
  style &= ~static_cast<DWORD>(WS_DISABLED);  // -> enabled
  // The dialog manager makes a focused push button the default one.
  if (cls == L"Button" && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) style = (style & ~BS_TYPEMASK) | BS_PUSHBUTTON;
  // An edit control turns WS_BORDER into a sunken client edge.
  if (cls == L"Edit" && (::GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) style |= WS_BORDER;
  if (cls == L"ComboBox") {
    // A combo box hands WS_VSCROLL to its list, which keeps scroll-bar
    // information while the bar itself is hidden for a short list.
    COMBOBOXINFO ci{};
    ci.cbSize = sizeof ci;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE;
    if (::GetComboBoxInfo(c, &ci) && ci.hwndList &&
        ((::GetWindowLongW(ci.hwndList, GWL_STYLE) & WS_VSCROLL) || ::GetScrollInfo(ci.hwndList, SB_VERT, &si)))
      style |= WS_VSCROLL;
  }
  out->style = style;

  int n = ::GetWindowTextLengthW(c);
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
  int got = ::GetWindowTextW(c, text.data(), n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  out->text = CString(text);

  RECT r{};
  ::GetWindowRect(c, &r);
  if (cls == L"ComboBox") {
    // The template gives a list's height with the list dropped.
    // (Its result is not checked: not every system returns nonzero.)
    RECT dropped = r;
    ::SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    if (dropped.bottom > r.bottom) r.bottom = dropped.bottom;
  }
  ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&r), 2);
  // The dialog manager maps a control's position and its size each on its
  // own; so does the way back, or an odd position shifts the far edge.
  const LONG left = ToDlu(h, r.left, true);
  const LONG top = ToDlu(h, r.top, false);
  out->dlu = CRect(left, top, left + ToDlu(h, r.right - r.left, true), top + ToDlu(h, r.bottom - r.top, false));
  out->enabled = ::IsWindowEnabled(c) != FALSE;
  out->visible = (::GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0;
  return true;
}

int ControlCount(CDialogEx* dlg) {
  HWND h = DialogHwnd(dlg);
  int n = 0;
  for (HWND c = h ? ::GetWindow(h, GW_CHILD) : nullptr; c; c = ::GetWindow(c, GW_HWNDNEXT)) ++n;
  return n;
}

int FocusedId(CDialogEx* dlg) {
  HWND h = DialogHwnd(dlg);
  HWND f = ::GetFocus();
  if (!h || !f || !::IsChild(h, f)) return 0;
  while (::GetParent(f) != h) f = ::GetParent(f);
  return ::GetDlgCtrlID(f);
}

bool MeasureListText(CDialogEx* dlg, int id, const CString& text, int* textPx, int* areaPx) {
  HWND h = DialogHwnd(dlg);
  HWND c = h ? ::GetDlgItem(h, id) : nullptr;
  COMBOBOXINFO ci{};
  ci.cbSize = sizeof ci;
  if (!c || !textPx || !areaPx || !::GetComboBoxInfo(c, &ci)) return false;
  HDC dc = ::GetDC(c);
  if (!dc) return false;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(c, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  SIZE size{};
  const BOOL measured = ::GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &size);
  if (old) ::SelectObject(dc, old);
  ::ReleaseDC(c, dc);
  if (!measured) return false;
  *textPx = size.cx;
  // The list draws the selected row 2 pixels in from the item rectangle's
  // left and clips it 1 pixel inside its right, next to the arrow button
  // (read off the pixels of a closed list whose row is wider than the box).
  *areaPx = (ci.rcItem.right - ci.rcItem.left) - 3;
  return true;
}

}  // namespace afx_test
