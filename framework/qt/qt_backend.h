// The Qt 6 Widgets backend's own classes: the dialog window built from a
// dialog template, one peer per control, and the drawing context over a
// QPainter. Only framework/qt/*.cpp include this header.
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/dc.h"
#include "framework/dialog.h"
#include "framework/dialog_template.h"
#include "framework/wnd_peer.h"

namespace afx_qt {

// Notification codes the controls send with WM_COMMAND (values of the Windows API).
constexpr unsigned kEnChange = 0x0300;
constexpr unsigned kCbnSelChange = 1;
constexpr unsigned kOdtStatic = 5;
constexpr unsigned kOdaDrawEntire = 1;
constexpr DWORD kWsTabStop = 0x00010000;

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF ToColorRef(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }
inline QString ToQString(const CString& s) { return QString::fromStdWString(s.str()); }
inline CString FromQString(const QString& s) { return CString(s.toStdWString()); }

// The dialog's palette: every role of every colour group from the system
// colour table (AfxGetSysColor's), whatever the desktop's theme.
QPalette SystemColorPalette();
// The style the dialog's widgets are drawn with, beneath the dialog's own
// adjustments of its drop-down lists: one that takes every colour from the
// palette. Null if Qt has none.
std::unique_ptr<QStyle> NewDialogStyle();

// Gives each widget it adopts SystemColorPalette(), in every role, and the
// dialog's style, so neither the application palette (a desktop theme, also
// one turning dark while we run) nor the desktop's style reaches it; under an
// application style sheet the window gets the scheme's text colours as a
// sheet of its own. The children of an adopted widget made later (scroll
// bars, an edit's menu) are adopted as they are polished. Owned by the
// window it is made for.
class SystemColorKeeper : public QObject {
 public:
  // `style` is not owned and must outlive the widgets; null keeps theirs.
  SystemColorKeeper(QWidget* window, QStyle* style);
  // `w` and the widgets in it, before their sizes are taken.
  void Adopt(QWidget* w);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  const QPalette m_scheme;
  QStyle* m_style;
  bool m_adopting = false;
};

// Windows' MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c);

// A drawing context over a painter that is active for the length of a paint.
// Starts as a fresh Windows DC: white background, black pen, white brush.
class QtDCPeer : public CDCPeer {
 public:
  explicit QtDCPeer(QPainter* painter, bool ownsPainter = false);
  ~QtDCPeer() override;
  void SetBkColor(COLORREF color) override;
  void ExtTextOut(int x, int y, UINT options, const CRect* rect, const wchar_t* text, int count) override;
  void UsePen(const CPen* pen) override;
  void UseBrush(const CBrush* brush) override;
  void Ellipse(int left, int top, int right, int bottom) override;
  void DrawIcon(int x, int y, HICON icon) override;
  WPARAM Handle() const override { return reinterpret_cast<WPARAM>(m_painter); }

 private:
  QPainter* m_painter;
  bool m_ownsPainter;
  QColor m_bk = Qt::white;
};

// Where posts to one window go. Post() may run on any thread; the receiver
// (a QObject on the GUI thread) clears `target` as it goes, under the lock,
// so a post after the window is gone is dropped instead of reaching freed memory.
struct Mailbox {
  std::mutex lock;
  QObject* target = nullptr;
};

class DialogPeer;

// One control of the dialog: the parts every kind shares.
class ControlPeer : public CWndPeer {
 public:
  ControlPeer(DialogPeer* dialog, const TemplateControl& t, QWidget* widget);
  ~ControlPeer() override;
  BOOL Post(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT DefaultHandling(UINT, WPARAM, LPARAM) override { return 0; }
  void SetText(const CString& text) override { m_text = text; }
  CString GetText() const override { return m_text; }
  void Enable(bool enable) override { m_widget->setEnabled(enable); }
  bool IsEnabled() const override { return m_widget->isEnabled(); }
  void Show(bool show) override { m_widget->setVisible(show); }
  bool IsVisible() const override { return m_widget->isVisible(); }
  CRect ClientRect() const override { return CRect(0, 0, m_widget->width(), m_widget->height()); }
  void Redraw(UINT rdwFlags) override;
  int ControlId() const override { return m_template.id; }
  CWndPeer* Child(int) const override { return nullptr; }
  CWndPeer* ParentPeer() const override;
  CWnd* Owner() const override { return m_owner; }
  void SetOwner(CWnd* wnd) override { m_owner = wnd; }
  void Focus() override { m_widget->setFocus(Qt::OtherFocusReason); }
  CWndPeer* FocusedChild() const override { return nullptr; }

  QWidget* Widget() const { return m_widget; }
  const TemplateControl& Template() const { return m_template; }
  DialogPeer* Dialog() const { return m_dialog; }
  // The CWnd handlers see for this control: its owner, else `scratch` attached to it.
  CWnd* WndForHandlers(CWnd* scratch);

 protected:
  DialogPeer* m_dialog;
  const TemplateControl& m_template;
  QWidget* m_widget;  // a child of the dialog window, which owns it
  CWnd* m_owner = nullptr;
  CString m_text;
  std::shared_ptr<Mailbox> m_mailbox;
};

class DialogWidget;

// A control's height in pixels with its list dropped (a drop-down list), else its height.
int DroppedHeightOf(const ControlPeer* peer);

// The dialog window: a QDialog made from the template, its controls and the
// modal run. Owns the window (deleted first) and the control peers.
class DialogPeer : public CWndPeer {
 public:
  // Builds the window and every control of dlg's template; null when the
  // template is unknown or memory runs out.
  static DialogPeer* Create(CDialogEx* dlg);
  ~DialogPeer() override;

  BOOL Post(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) override;
  void SetText(const CString& text) override;
  CString GetText() const override;
  void Enable(bool enable) override;
  bool IsEnabled() const override;
  void Show(bool show) override;
  bool IsVisible() const override;
  bool IsMinimized() const override;
  CRect ClientRect() const override;
  void Redraw(UINT rdwFlags) override;
  int ControlId() const override { return 0; }
  CWndPeer* Child(int id) const override { return ControlById(id); }
  CWndPeer* ParentPeer() const override { return nullptr; }
  CWnd* Owner() const override { return m_owner; }
  void SetOwner(CWnd* wnd) override { m_owner = wnd; }
  void Focus() override;
  CWndPeer* FocusedChild() const override { return FocusedControl(); }
  HICON SetIcon(HICON icon, bool big) override;
  void EndModal(int result) override;
  CDCPeer* BeginPaint() override;

  // Creates, initialises (OnInitDialog) and shows the window. FALSE if the
  // dialog ended during its initialisation.
  bool Open(bool modal);
  // Runs the modal loop until EndModal; returns its result.
  std::intptr_t RunModal();

  // Sends `message` to the dialog object now (message map, then default).
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  void Command(int id, unsigned code) { Dispatch(WM_COMMAND, MAKEWPARAM(id, code), 0); }
  // Asks the dialog's OnCtlColor for a static's colours; true, with the
  // background colour, when its text is to be drawn on an opaque background.
  bool StaticBackground(ControlPeer* control, QPainter* painter, COLORREF* bk);

  bool Ending() const { return m_ended; }
  bool InPaint() const { return m_inPaint; }
  void SetInPaint(bool on) { m_inPaint = on; }
  DialogWidget* Widget() const { return m_widget; }
  const DialogTemplateInfo* Template() const { return m_template; }
  int BaseX() const { return m_baseX; }
  int BaseY() const { return m_baseY; }
  int ControlCount() const { return static_cast<int>(m_controls.size()); }
  ControlPeer* ControlAt(int index) const;
  ControlPeer* ControlById(int id) const;
  ControlPeer* ControlOfWidget(const QWidget* w) const;
  ControlPeer* FocusedControl() const;

 private:
  DialogPeer(CDialogEx* dlg, const DialogTemplateInfo* t);
  bool Build();
  ControlPeer* AddControl(const TemplateControl& t);
  void FocusFirstTabStop();

  CDialogEx* m_dialog;
  const DialogTemplateInfo* m_template;
  DialogWidget* m_widget = nullptr;
  std::vector<std::unique_ptr<ControlPeer>> m_controls;
  CWnd* m_owner = nullptr;
  std::shared_ptr<Mailbox> m_mailbox;
  int m_baseX = 0, m_baseY = 0;  // dialog base units in pixels
  bool m_ended = false;
  int m_result = 0;
  bool m_inPaint = false;
  HICON m_bigIcon = nullptr;
  HICON m_smallIcon = nullptr;
  std::unique_ptr<QStyle> m_style;  // the widgets', which use it until deleted with m_widget
  SystemColorKeeper* m_colors = nullptr;  // a child of m_widget
};

// The dialog window: Enter, Esc and the close box become commands.
class DialogWidget : public QDialog {
 public:
  explicit DialogWidget(DialogPeer* peer) : m_peer(peer) {}
  void accept() override;
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  DialogPeer* m_peer;
};

}  // namespace afx_qt
