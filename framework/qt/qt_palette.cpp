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

// Indices of the system colour table (GetSysColor's).
constexpr int kColorWindow = 5;
constexpr int kColorWindowText = 8;
constexpr int kColorHighlight = 13;
constexpr int kColorHighlightText = 14;
constexpr int kColorGrayText = 17;
constexpr int kColorBtnHighlight = 20;
constexpr int kColor3dDkShadow = 21;
constexpr int kColor3dLight = 22;
constexpr int kColorInfoText = 23;
constexpr int kColorInfoBk = 24;
constexpr int kColorHotLight = 26;

// Where each role takes its colour from, enabled and disabled. A disabled
// edit shows grey text on the button face, as the system's does.
struct RoleSource {
  QPalette::ColorRole role;
  int enabled;
  int disabled;
};
constexpr RoleSource kRoleSources[] = {
    {QPalette::WindowText, kColorWindowText, kColorGrayText},
    {QPalette::Button, COLOR_BTNFACE, COLOR_BTNFACE},
    {QPalette::Light, kColorBtnHighlight, kColorBtnHighlight},
    {QPalette::Midlight, kColor3dLight, kColor3dLight},
    {QPalette::Dark, COLOR_BTNSHADOW, COLOR_BTNSHADOW},
    {QPalette::Mid, COLOR_BTNSHADOW, COLOR_BTNSHADOW},
    {QPalette::Text, kColorWindowText, kColorGrayText},
    {QPalette::BrightText, kColorBtnHighlight, kColorBtnHighlight},
    {QPalette::ButtonText, COLOR_BTNTEXT, kColorGrayText},
    {QPalette::Base, kColorWindow, COLOR_BTNFACE},
    {QPalette::Window, COLOR_BTNFACE, COLOR_BTNFACE},
    {QPalette::Shadow, kColor3dDkShadow, kColor3dDkShadow},
    {QPalette::Highlight, kColorHighlight, COLOR_BTNFACE},
    {QPalette::HighlightedText, kColorHighlightText, kColorGrayText},
    {QPalette::Link, kColorHotLight, kColorGrayText},
    {QPalette::LinkVisited, kColorHotLight, kColorGrayText},
    {QPalette::AlternateBase, kColor3dLight, COLOR_BTNFACE},
    {QPalette::ToolTipBase, kColorInfoBk, kColorInfoBk},
    {QPalette::ToolTipText, kColorInfoText, kColorInfoText},
    {QPalette::PlaceholderText, kColorGrayText, kColorGrayText},
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    {QPalette::Accent, kColorHighlight, COLOR_BTNFACE},
#endif
};

bool HasSystemColors(const QWidget* w, const QPalette& scheme) {
  return w->palette() == scheme && w->palette().resolveMask() == scheme.resolveMask();
}

// The scheme's text colours as a style sheet. An application style sheet
// (a desktop tool may set one for every program) is applied while widgets
// draw, over their palettes; the window's own sheet comes before it.
QString SchemeStyleSheet(const QPalette& p) {
  auto name = [&](QPalette::ColorGroup g, QPalette::ColorRole r) { return p.color(g, r).name(); };
  return QStringLiteral(
             "* { color: %1; selection-color: %2; selection-background-color: %3;"
             " alternate-background-color: %4; }"
             " *:disabled { color: %5; }")
      .arg(name(QPalette::Active, QPalette::WindowText), name(QPalette::Active, QPalette::HighlightedText),
           name(QPalette::Active, QPalette::Highlight), name(QPalette::Active, QPalette::AlternateBase),
           name(QPalette::Disabled, QPalette::WindowText));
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
