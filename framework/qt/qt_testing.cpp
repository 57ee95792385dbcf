// afx_test over Qt: tests drive the real widgets as a user would.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <cstdlib>

#include "framework/qt/qt_backend.h"
#include "framework/testing.h"

namespace afx_test {

namespace {

afx_qt::DialogPeer* PeerOf(CDialogEx* dlg) {
  return dlg ? dynamic_cast<afx_qt::DialogPeer*>(dlg->GetPeer()) : nullptr;
}

QWidget* ControlWidget(CDialogEx* dlg, int id) {
  afx_qt::DialogPeer* peer = PeerOf(dlg);
  afx_qt::ControlPeer* c = peer ? peer->ControlById(id) : nullptr;
  return c ? c->Widget() : nullptr;
}

QWidget* WidgetOf(CWnd* wnd) {
  CWndPeer* p = wnd ? wnd->GetPeer() : nullptr;
  if (auto* d = dynamic_cast<afx_qt::DialogPeer*>(p)) return d->Widget();
  if (auto* c = dynamic_cast<afx_qt::ControlPeer*>(p)) return c->Widget();
  return nullptr;
}

}  // namespace

void InitToolkit(int argc, char** argv) {
  if (QCoreApplication::instance()) return;
  // Without a display the widgets still work on the offscreen platform.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps a reference to argc, so both live for the process.
  static int s_argc = argc;
  static char** s_argv = argv;
  auto* app = new QApplication(s_argc, s_argv);
  app->setQuitOnLastWindowClosed(false);
}

void Pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms > 0 ? 5 : 0);
  } while (timer.elapsed() < ms);
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() >= timeout_ms) return done();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void Click(CDialogEx* dlg, int id) {
  // click() does nothing on a disabled button, as a mouse click would.
  if (auto* b = qobject_cast<QAbstractButton*>(ControlWidget(dlg, id))) b->click();
}

void PressKey(CDialogEx* dlg, int vk) {
  afx_qt::DialogPeer* peer = PeerOf(dlg);
  if (!peer) return;
  int key = 0;
  QString text;
  if (vk == VK_RETURN) {
    key = Qt::Key_Return;
    text = QStringLiteral("\r");
  } else if (vk == VK_ESCAPE) {
    key = Qt::Key_Escape;
    text = QString(QChar(0x1b));
  } else {
    return;
  }
  QWidget* target = peer->Widget()->focusWidget();
  if (!target) target = peer->Widget();
  // Sent through QApplication::notify, which passes an ignored key on to the
  // parent widgets, as a real key press is.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  if (!PeerOf(dlg)) return;
  target = peer->Widget()->focusWidget() ? peer->Widget()->focusWidget() : peer->Widget();
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &release);
}

void CloseBox(CDialogEx* dlg) {
  if (afx_qt::DialogPeer* peer = PeerOf(dlg)) peer->Widget()->close();
}

void TypeText(CDialogEx* dlg, int id, const CString& text) {
  auto* edit = qobject_cast<QLineEdit*>(ControlWidget(dlg, id));
  if (!edit) return;
  // Replacing the selection is an edit by the user: textEdited and
  // textChanged both follow, as with typing.
  edit->selectAll();
  edit->insert(afx_qt::ToQString(text));
}

void PickRow(CDialogEx* dlg, int id, int row) {
  auto* combo = qobject_cast<QComboBox*>(ControlWidget(dlg, id));
  if (!combo) return;
  combo->setCurrentIndex(row < combo->count() ? row : -1);
  emit combo->activated(combo->currentIndex());  // what a pick with the mouse sends
}

bool IsOpen(CDialogEx* dlg) {
  afx_qt::DialogPeer* peer = PeerOf(dlg);
  return peer && !peer->Ending() && peer->Widget()->isVisible();
}

bool SaveScreenshot(CWnd* wnd, const char* path) {
  QWidget* w = WidgetOf(wnd);
  if (!w || !path) return false;
  return w->grab().save(QString::fromLocal8Bit(path), "PNG");
}

bool GrabPicture(CWnd* wnd, Picture* out) {
  QWidget* w = WidgetOf(wnd);
  if (!w || !out) return false;
  QWidget* top = w->window();
  QScreen* screen = top->screen();
  if (!screen || !top->windowHandle()) return false;
  // From the top-level window's surface (the offscreen platform's backing
  // store, or the X server's window): what was painted, unlike grab(), which
  // paints the widget again.
  const QPoint origin = w->mapTo(top, QPoint(0, 0));
  const QImage image = screen->grabWindow(top->winId(), origin.x(), origin.y(), w->width(), w->height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return false;
  out->width = image.width();
  out->height = image.height();
  out->pixels.assign(static_cast<std::size_t>(out->width) * static_cast<std::size_t>(out->height), 0);
  for (int y = 0; y < out->height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < out->width; ++x)
      out->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out->width) + static_cast<std::size_t>(x)] =
          RGB(qRed(row[x]), qGreen(row[x]), qBlue(row[x]));
  }
  return true;
}

bool Describe(CDialogEx* dlg, int id_or_index, bool by_index, ControlInfo* out) {
  afx_qt::DialogPeer* peer = PeerOf(dlg);
  if (!peer || !out) return false;
  afx_qt::ControlPeer* c = by_index ? peer->ControlAt(id_or_index) : peer->ControlById(id_or_index);
  if (!c) return false;
  const TemplateControl& t = c->Template();
  out->className = CString(t.className);
  out->style = t.style;
  out->text = c->GetText();
  // Each of position and size back to dialog units on its own, so the
  // rounding of one does not shift the other.
  const QRect g = c->Widget()->geometry();
  const int bx = peer->BaseX(), by = peer->BaseY();
  const LONG left = afx_qt::MulDiv(g.x(), 4, bx);
  const LONG top = afx_qt::MulDiv(g.y(), 8, by);
  out->dlu = CRect(left, top, left + afx_qt::MulDiv(g.width(), 4, bx),
                   top + afx_qt::MulDiv(afx_qt::DroppedHeightOf(c), 8, by));
  out->enabled = c->Widget()->isEnabled();
  out->visible = !c->Widget()->isHidden();
  return true;
}

int ControlCount(CDialogEx* dlg) {
  afx_qt::DialogPeer* peer = PeerOf(dlg);
  return peer ? peer->ControlCount() : 0;
}

int FocusedId(CDialogEx* dlg) {
  afx_qt::DialogPeer* peer = PeerOf(dlg);
  afx_qt::ControlPeer* c = peer ? peer->FocusedControl() : nullptr;
  return c ? c->ControlId() : 0;
}

bool MeasureListText(CDialogEx* dlg, int id, const CString& text, int* textPx, int* areaPx) {
  auto* combo = qobject_cast<QComboBox*>(ControlWidget(dlg, id));
  if (!combo || !textPx || !areaPx) return false;
  // The closed box as the list paints it.
  QStyleOptionComboBox opt;
  opt.initFrom(combo);
  opt.editable = combo->isEditable();
  opt.frame = combo->hasFrame();
  opt.currentText = combo->currentText();
  opt.subControls = QStyle::SC_All;
  const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
  *textPx = combo->fontMetrics().horizontalAdvance(afx_qt::ToQString(text));
  // The label keeps one pixel clear at each side of the field.
  *areaPx = field.width() - 2;
  return true;
}

}  // namespace afx_test
