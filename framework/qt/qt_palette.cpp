// The dialog's colours: every palette role from the system colour table on
// every widget of the dialog, so a dark or otherwise themed desktop cannot
// mix its text colours with our button face.
#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "framework/backend.h"
#include "framework/qt/qt_backend.h"

namespace afx_qt {

namespace {

// Where each role takes its colour from, enabled and disabled. A disabled
// edit shows grey text on the button face, as the system's does.
struct RoleSource {
  QPalette::ColorRole role;
  int enabled;
  int disabled;
};
constexpr RoleSource kRoleSources[] = {
    {QPalette::WindowText, COLOR_WINDOWTEXT, COLOR_GRAYTEXT},
    {QPalette::Button, COLOR_BTNFACE, COLOR_BTNFACE},
    {QPalette::Light, COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT},
    {QPalette::Midlight, COLOR_3DLIGHT, COLOR_3DLIGHT},
    {QPalette::Dark, COLOR_BTNSHADOW, COLOR_BTNSHADOW},
    {QPalette::Mid, COLOR_BTNSHADOW, COLOR_BTNSHADOW},
    {QPalette::Text, COLOR_WINDOWTEXT, COLOR_GRAYTEXT},
    {QPalette::BrightText, COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT},
    {QPalette::ButtonText, COLOR_BTNTEXT, COLOR_GRAYTEXT},
    {QPalette::Base, COLOR_WINDOW, COLOR_BTNFACE},
    {QPalette::Window, COLOR_BTNFACE, COLOR_BTNFACE},
    {QPalette::Shadow, COLOR_3DDKSHADOW, COLOR_3DDKSHADOW},
    {QPalette::Highlight, COLOR_HIGHLIGHT, COLOR_BTNFACE},
    {QPalette::HighlightedText, COLOR_HIGHLIGHTTEXT, COLOR_GRAYTEXT},
    {QPalette::Link, COLOR_HOTLIGHT, COLOR_GRAYTEXT},
    {QPalette::LinkVisited, COLOR_HOTLIGHT, COLOR_GRAYTEXT},
    {QPalette::AlternateBase, COLOR_3DLIGHT, COLOR_BTNFACE},
    {QPalette::ToolTipBase, COLOR_INFOBK, COLOR_INFOBK},
    {QPalette::ToolTipText, COLOR_INFOTEXT, COLOR_INFOTEXT},
    {QPalette::PlaceholderText, COLOR_GRAYTEXT, COLOR_GRAYTEXT},
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    {QPalette::Accent, COLOR_HIGHLIGHT, COLOR_BTNFACE},
#endif
};

bool HasSystemColors(const QWidget* w, const QPalette& scheme) {
  return w->palette() == scheme && w->palette().resolveMask() == scheme.resolveMask();
}

// The scheme's colours as a style sheet. An application style sheet (a
// desktop tool, or a user, may set one for every program) is applied while
// widgets draw, over their palettes; the window's own sheet comes before it.
// Its backgrounds too: a sheet's dark background under our black text would
// leave nothing to read. Edits and lists keep the window colour, the rest the
// button face.
QString SchemeStyleSheet(const QPalette& p) {
  auto name = [&](QPalette::ColorGroup g, QPalette::ColorRole r) { return p.color(g, r).name(); };
  return QStringLiteral(
             "* { color: %1; selection-color: %2; selection-background-color: %3;"
             " alternate-background-color: %4; background-color: %6; }"
             " *:disabled { color: %5; }"
             " QLineEdit, QAbstractItemView { background-color: %7; }"
             " QLineEdit:disabled { background-color: %8; }")
      .arg(name(QPalette::Active, QPalette::WindowText), name(QPalette::Active, QPalette::HighlightedText),
           name(QPalette::Active, QPalette::Highlight), name(QPalette::Active, QPalette::AlternateBase),
           name(QPalette::Disabled, QPalette::WindowText), name(QPalette::Active, QPalette::Window),
           name(QPalette::Active, QPalette::Base), name(QPalette::Disabled, QPalette::Base));
}

}  // namespace

QPalette SystemColorPalette() {
  QPalette p;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    for (const RoleSource& s : kRoleSources)
      p.setColor(group, s.role,
                 ToQColor(afx_backend::SysColor(group == QPalette::Disabled ? s.disabled : s.enabled)));
  return p;
}

std::unique_ptr<QStyle> NewDialogStyle() {
  // Fusion draws everything from the palette; the desktop's style may not
  // (some draw from a theme of their own). It is built into Qt Widgets.
  return std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Fusion")));
}

SystemColorKeeper::SystemColorKeeper(QWidget* window, QStyle* style)
    : QObject(window), m_scheme(SystemColorPalette()), m_style(style) {
  // Only under an application sheet: a sheet of our own sends every widget
  // through the style sheet machinery. A sheet the application sets later
  // reaches no widget that has a style of its own.
  if (window && !qApp->styleSheet().isEmpty()) window->setStyleSheet(SchemeStyleSheet(m_scheme));
}

void SystemColorKeeper::Adopt(QWidget* w) {
  if (!w || m_adopting) return;
  m_adopting = true;
  if (m_style && !w->testAttribute(Qt::WA_SetStyle)) w->setStyle(m_style);
  if (!HasSystemColors(w, m_scheme)) w->setPalette(m_scheme);
  w->removeEventFilter(this);  // once per widget
  w->installEventFilter(this);
  m_adopting = false;
  for (QObject* child : w->children())
    if (child->isWidgetType()) Adopt(static_cast<QWidget*>(child));
}

bool SystemColorKeeper::eventFilter(QObject*, QEvent* e) {
  if (e->type() == QEvent::ChildPolished) {
    QObject* child = static_cast<QChildEvent*>(e)->child();
    if (child && child->isWidgetType()) Adopt(static_cast<QWidget*>(child));
  }
  return false;
}

}  // namespace afx_qt
