// The Windows program's entry: a GUI-subsystem program whose only work is the
// application object's InitInstance. Kept out of quorlin_framework_gui so test
// programs, which have their own main, link the backend without it.
#include "framework/win32/win32_api.h"

#include <cstdlib>

#include "framework/app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return AfxWinMain(__argc, __argv); }
