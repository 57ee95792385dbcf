# The Win32 backend with real windows (under Wine: needs an X server, run
# ctest under xvfb-run; the dialog tests skip without one) and the resources
# of the Windows program.
if(WIN32 AND TARGET quorlin_framework_gui)
  quorlin_test(win32ui_dialog_test SOURCES win32ui_dialog_test.cpp LIBS quorlin_framework_gui MAIN)
  quorlin_add_resources(win32ui_dialog_test)
  target_compile_definitions(win32ui_dialog_test PRIVATE
                             QUORLIN_SCREENSHOT_PATH="${CMAKE_BINARY_DIR}/win32-template-102.png")

  # (quorlin-windows.png, the real dialog, is ui_test's.)

  # Read back from Quorlin.exe once it is built here, else from the test
  # program, which carries the same resource script.
  quorlin_test(win32ui_resources_test SOURCES win32ui_resources_test.cpp
               LIBS quorlin_dialog_template version MAIN)
  if(TARGET Quorlin)
    target_compile_definitions(win32ui_resources_test PRIVATE QUORLIN_RESOURCE_BINARY="$<TARGET_FILE:Quorlin>")
    add_dependencies(win32ui_resources_test Quorlin)
  else()
    quorlin_add_resources(win32ui_resources_test)
    target_compile_definitions(win32ui_resources_test PRIVATE QUORLIN_RESOURCE_BINARY="")
  endif()
endif()
