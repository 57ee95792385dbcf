# The Qt backend, offscreen: the dialog from its template, commands, posted
# messages, owner-draw and ctl-colour painting, the modal loop.
if(TARGET quorlin_framework_gui AND NOT WIN32)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  quorlin_test(qtui_test SOURCES qtui_test.cpp LIBS quorlin_framework_gui Qt6::Widgets)
  target_compile_definitions(qtui_test PRIVATE QUORLIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
endif()
