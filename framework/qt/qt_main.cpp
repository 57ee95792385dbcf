// The program's entry on Linux: the toolkit first, then the application
// object's start-up.
#include <QApplication>

#include "framework/app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The modal dialog is the program; its end, not its last window, ends it.
  app.setQuitOnLastWindowClosed(false);
  return AfxWinMain(argc, argv);
}
