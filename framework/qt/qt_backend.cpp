// afx_backend over Qt 6 Widgets: dialogs, message boxes, cursor, the classic
// system colours, metrics and icons.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <filesystem>
#include <map>
#include <system_error>

#include "framework/backend.h"
#include "framework/qt/qt_backend.h"

namespace afx_backend {

std::intptr_t RunModalDialog(CDialogEx* dlg) {
  afx_qt::DialogPeer* peer = afx_qt::DialogPeer::Create(dlg);
  if (!peer) return -1;
  peer->Open(true);
  const std::intptr_t result = peer->RunModal();
  dlg->DetachAll();
  delete peer;
  return result;
}

CWndPeer* CreateModelessDialog(CDialogEx* dlg) {
  afx_qt::DialogPeer* peer = afx_qt::DialogPeer::Create(dlg);
  if (!peer) return nullptr;
  peer->Open(false);  // a dialog ended in OnInitDialog stays hidden
  return peer;
}

void DestroyModelessDialog(CDialogEx* dlg, CWndPeer* peer) {
  if (dlg) dlg->DetachAll();
  delete peer;
}

int MessageBox(const CString& text, const CString& caption, UINT type) {
  (void)type;  // MB_OK: the one kind of box the program shows
  QMessageBox box(QMessageBox::Warning, afx_qt::ToQString(caption), afx_qt::ToQString(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  return IDOK;
}

void SetWaitCursor(bool on) {
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

COLORREF SysColor(int index) {
  // The system's default ("Windows Standard") scheme, which the dialog is drawn for.
  static constexpr COLORREF kColors[] = {
      RGB(200, 200, 200),  // 0 COLOR_SCROLLBAR
      RGB(0, 0, 0),        // 1 COLOR_BACKGROUND
      RGB(153, 180, 209),  // 2 COLOR_ACTIVECAPTION
      RGB(191, 205, 219),  // 3 COLOR_INACTIVECAPTION
      RGB(240, 240, 240),  // 4 COLOR_MENU
      RGB(255, 255, 255),  // 5 COLOR_WINDOW
      RGB(100, 100, 100),  // 6 COLOR_WINDOWFRAME
      RGB(0, 0, 0),        // 7 COLOR_MENUTEXT
      RGB(0, 0, 0),        // 8 COLOR_WINDOWTEXT
      RGB(0, 0, 0),        // 9 COLOR_CAPTIONTEXT
      RGB(180, 180, 180),  // 10 COLOR_ACTIVEBORDER
      RGB(244, 247, 252),  // 11 COLOR_INACTIVEBORDER
      RGB(171, 171, 171),  // 12 COLOR_APPWORKSPACE
      RGB(0, 120, 215),    // 13 COLOR_HIGHLIGHT
      RGB(255, 255, 255),  // 14 COLOR_HIGHLIGHTTEXT
      RGB(240, 240, 240),  // 15 COLOR_BTNFACE
      RGB(160, 160, 160),  // 16 COLOR_BTNSHADOW
      RGB(109, 109, 109),  // 17 COLOR_GRAYTEXT
      RGB(0, 0, 0),        // 18 COLOR_BTNTEXT
      RGB(0, 0, 0),        // 19 COLOR_INACTIVECAPTIONTEXT
      RGB(255, 255, 255),  // 20 COLOR_BTNHIGHLIGHT
      RGB(105, 105, 105),  // 21 COLOR_3DDKSHADOW
      RGB(227, 227, 227),  // 22 COLOR_3DLIGHT
      RGB(0, 0, 0),        // 23 COLOR_INFOTEXT
      RGB(255, 255, 225),  // 24 COLOR_INFOBK
      RGB(0, 0, 0),        // 25 (unused)
      RGB(0, 102, 204),    // 26 COLOR_HOTLIGHT
      RGB(185, 209, 234),  // 27 COLOR_GRADIENTACTIVECAPTION
      RGB(215, 228, 242),  // 28 COLOR_GRADIENTINACTIVECAPTION
      RGB(0, 120, 215),    // 29 COLOR_MENUHILIGHT
      RGB(240, 240, 240),  // 30 COLOR_MENUBAR
  };
  if (index < 0 || index >= static_cast<int>(sizeof(kColors) / sizeof(kColors[0]))) return 0;
  return kColors[index];
}

int SystemMetrics(int index) {
  constexpr int kCxScreen = 0, kCyScreen = 1, kCxSmIcon = 49, kCySmIcon = 50;
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case kCxSmIcon:
    case kCySmIcon:
      return 16;
    case kCxScreen:
    case kCyScreen: {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) return 0;
      return index == kCxScreen ? screen->geometry().width() : screen->geometry().height();
    }
    default:
      return 0;
  }
}

HICON LoadIcon(UINT id) {
  // Shared icons, as the system's resource icons are: each loaded once, never
  // destroyed by its users, alive for the whole process. Icon `id` is every
  // image the program built in under :/icons/<id>/ (each image its own size),
  // as a Windows program's icon group `id` is in its resources.
  // UI thread only; the table is never destroyed, as the icons are not.
  static auto* const icons = new std::map<UINT, const QIcon*>();
  const auto known = icons->find(id);
  if (known != icons->end()) return reinterpret_cast<HICON>(const_cast<QIcon*>(known->second));
  const QDir folder(QStringLiteral(":/icons/%1").arg(id));
  const QStringList files = folder.entryList(QDir::Files, QDir::Name);
  if (files.isEmpty()) return nullptr;
  auto* icon = new QIcon();
  for (const QString& file : files) icon->addFile(folder.filePath(file));
  if (icon->isNull()) {
    delete icon;
    return nullptr;
  }
  icons->emplace(id, icon);
  return reinterpret_cast<HICON>(icon);
}

BOOL InitCommonControls(DWORD) { return TRUE; }

CString ExecutableBaseName() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return CString();
  return CString::FromUtf8(exe.stem().string());
}

}  // namespace afx_backend
