# The dialog, its lamp and priority lists, on the real backend of the build
# (Qt offscreen on Linux; Win32 under Wine, which needs xvfb-run).
if(TARGET quorlin_framework_gui)
  quorlin_test(ui_test
    SOURCES ui_test_main.cpp ui_lamp_priority_test.cpp ui_dialog_test.cpp ui_icon_test.cpp
    LIBS quorlin_ui)
  # The Win32 backend makes the dialog from the program's resources.
  quorlin_add_resources(ui_test)
  if(WIN32)
    target_compile_definitions(ui_test PRIVATE QUORLIN_SCREENSHOT_NAME="quorlin-windows.png")
  else()
    target_compile_definitions(ui_test PRIVATE QUORLIN_SCREENSHOT_NAME="quorlin-linux.png")
  endif()
endif()
# The backend's own tests may save a picture of the bare template under the
# same name; the real dialog's picture is the one to keep, so it comes last.
if(TARGET quorlin_framework_gui AND CMAKE_CROSSCOMPILING)
  set_tests_properties(ui_test PROPERTIES DEPENDS "win32ui_dialog_test")
endif()
