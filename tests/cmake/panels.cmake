# The panels: number reading and result texts (no GUI, so also in the
# sanitizer builds), then the panels driven through the dialog.
quorlin_test(panel_text_test
             SOURCES panel_text_test.cpp ${PROJECT_SOURCE_DIR}/ui/number_parse.cpp
                     ${PROJECT_SOURCE_DIR}/ui/panel_text.cpp ${PROJECT_SOURCE_DIR}/ui/memory_auto_size.cpp
             LIBS quorlin_framework_core quorlin_platform MAIN LABELS panels)
if(TARGET quorlin_framework_gui)
  set(QUORLIN_PANELS_TEST_SOURCES panels_test.cpp)
  if(NOT WIN32)
    list(APPEND QUORLIN_PANELS_TEST_SOURCES panels_device_test.cpp)
  endif()
  quorlin_test(panels_test SOURCES ${QUORLIN_PANELS_TEST_SOURCES} LIBS quorlin_ui LABELS panels)
  # The Win32 backend makes the dialog from the program's resources.
  quorlin_add_resources(panels_test)
  # A picture of the dialog running all three loads, in the build tree.
  if(WIN32)
    target_compile_definitions(panels_test PRIVATE QUORLIN_PANELS_SCREENSHOT_NAME="quorlin-running-windows.png")
  else()
    target_compile_definitions(panels_test PRIVATE QUORLIN_PANELS_SCREENSHOT_NAME="quorlin-running-linux.png")
  endif()
endif()
