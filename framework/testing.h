// Driving a dialog from tests as a user would, on either backend. The test
// thread is the UI thread.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "framework/cstring.h"
#include "framework/types.h"

class CWnd;
class CDialogEx;

namespace afx_test {

// Starts the toolkit for a test program (idempotent).
void InitToolkit(int argc, char** argv);
// Delivers pending posted messages and toolkit events for about `ms` ms (0:
// what is pending now).
void Pump(int ms = 0);
// Pumps until `done()` or `timeout_ms`; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeout_ms);

// Clicks a button or check box through the real control.
void Click(CDialogEx* dlg, int id);
// Sends a key (VK_RETURN, VK_ESCAPE) to the focused control of the dialog.
void PressKey(CDialogEx* dlg, int vk);
// The window's close box.
void CloseBox(CDialogEx* dlg);
// Replaces an edit's text as typing would.
void TypeText(CDialogEx* dlg, int id, const CString& text);
// Picks row `row` of a drop-down list as the user would (-1: none).
void PickRow(CDialogEx* dlg, int id, int row);
// TRUE while the dialog's window exists and is shown.
bool IsOpen(CDialogEx* dlg);
// Saves a picture of the window as PNG.
bool SaveScreenshot(CWnd* wnd, const char* path);

// The pixels of a window or control as they are on the screen now, that is as
// last painted: nothing is repainted for the picture, so a control whose state
// changed without a repaint still shows the old state.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;  // row by row from the top left
  COLORREF At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};
bool GrabPicture(CWnd* wnd, Picture* out);

// What the real control is: its kind as the template names it ("Static",
// "Button", "Edit", "ComboBox"), its style bits as the template gives them,
// its text and its rectangle in dialog units relative to the dialog's client
// area (converted back from pixels with the dialog's base units).
struct ControlInfo {
  CString className;
  DWORD style = 0;
  CString text;
  CRect dlu;
  bool enabled = false;
  bool visible = false;
};
bool Describe(CDialogEx* dlg, int id_or_index, bool by_index, ControlInfo* out);
// Number of child controls the dialog has.
int ControlCount(CDialogEx* dlg);
// Id of the focused control, or 0.
int FocusedId(CDialogEx* dlg);

// A drop-down list's closed box as it shows a row: `*textPx` the width in
// pixels of `text` in the list's own font, `*areaPx` the width of the area
// the box draws that text in (the box less its borders, margins and arrow).
// False when `id` is not a drop-down list of the dialog.
bool MeasureListText(CDialogEx* dlg, int id, const CString& text, int* textPx, int* areaPx);

}  // namespace afx_test
