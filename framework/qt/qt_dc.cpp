// The drawing context over a QPainter, with the system's drawing rules.
#include <QIcon>
#include <QPen>

#include "framework/backend.h"
#include "framework/qt/qt_backend.h"

namespace afx_qt {

namespace {
constexpr int kPsNull = 5;
}

QtDCPeer::QtDCPeer(QPainter* painter, bool ownsPainter) : m_painter(painter), m_ownsPainter(ownsPainter) {
  if (!m_painter) return;
  // Pixel-exact figures, and the stock objects of a new device context.
  m_painter->setRenderHint(QPainter::Antialiasing, false);
  UsePen(nullptr);
  UseBrush(nullptr);
}

QtDCPeer::~QtDCPeer() {
  if (m_ownsPainter) delete m_painter;
}

void QtDCPeer::SetBkColor(COLORREF color) { m_bk = ToQColor(color); }

void QtDCPeer::ExtTextOut(int x, int y, UINT options, const CRect* rect, const wchar_t* text, int count) {
  if (!m_painter) return;
  if ((options & ETO_OPAQUE) && rect)
    m_painter->fillRect(QRect(rect->left, rect->top, rect->Width(), rect->Height()), m_bk);
  if (text && count > 0) {
    // (x, y) is the top-left corner of the text, as with the default alignment.
    const QString s = QString::fromWCharArray(text, count);
    const QFontMetrics fm(m_painter->font());
    if (!(options & ETO_OPAQUE))
      m_painter->fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), m_bk);  // opaque mode
    const QPen saved = m_painter->pen();
    m_painter->setPen(Qt::black);
    m_painter->drawText(QPoint(x, y + fm.ascent()), s);
    m_painter->setPen(saved);
  }
}

void QtDCPeer::UsePen(const CPen* pen) {
  if (!m_painter) return;
  if (!pen) {
    m_painter->setPen(QPen(Qt::black, 0));  // BLACK_PEN
  } else if (pen->m_nStyle == kPsNull) {
    m_painter->setPen(Qt::NoPen);
  } else {
    // Width 0 and 1 are the same one-pixel line.
    QPen p(ToQColor(pen->m_color), pen->m_nWidth > 1 ? pen->m_nWidth : 0);
    m_painter->setPen(p);
  }
}

void QtDCPeer::UseBrush(const CBrush* brush) {
  if (!m_painter) return;
  m_painter->setBrush(brush ? QBrush(ToQColor(brush->m_color)) : QBrush(Qt::white));  // WHITE_BRUSH
}

void QtDCPeer::Ellipse(int left, int top, int right, int bottom) {
  if (!m_painter || right - left < 2 || bottom - top < 2) return;
  // The figure covers (left, top) to (right - 1, bottom - 1). Qt's one-pixel
  // outline of a QRect covers its width + 1 pixels, hence the - 1.
  m_painter->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}

void QtDCPeer::DrawIcon(int x, int y, HICON icon) {
  if (!m_painter || !icon) return;
  const int cx = afx_backend::SystemMetrics(SM_CXICON);
  const int cy = afx_backend::SystemMetrics(SM_CYICON);
  m_painter->drawPixmap(x, y, reinterpret_cast<const QIcon*>(icon)->pixmap(cx, cy));
}

}  // namespace afx_qt
