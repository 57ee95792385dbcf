# The Qt backend, offscreen: the dialog from its template, commands, posted
# messages, owner-draw and ctl-colour painting, the modal loop.
if(TARGET quorlin_framework_gui AND NOT WIN32)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  quorlin_test(qtui_test SOURCES qtui_test.cpp LIBS quorlin_framework_gui Qt6::Widgets)
  quorlin_add_resources(qtui_test)
  target_compile_definitions(qtui_test PRIVATE QUORLIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # The real main dialog on the Qt backend: its colours under a dark desktop
  # palette, its Auto box through the accessibility interface.
  quorlin_test(qtui_dialog_test SOURCES ui_test_main.cpp qtui_dialog_test.cpp LIBS quorlin_ui Qt6::Widgets)
  quorlin_add_resources(qtui_dialog_test)
  target_compile_definitions(qtui_dialog_test PRIVATE QUORLIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
endif()
