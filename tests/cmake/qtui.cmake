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
  # The real main dialog's frames at 100 % and, the same program run again,
  # at the fractional scales of high-density screens. The scale goes in by
  # QT_SCALE_FACTOR, which the program insists on, so that a run at the
  # wrong scale cannot pass unseen.
  add_executable(qtui_scale_test ui_test_main.cpp qtui_scale_test.cpp)
  target_link_libraries(qtui_scale_test PRIVATE quorlin_ui Qt6::Widgets ${QUORLIN_GTEST})
  target_include_directories(qtui_scale_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  quorlin_add_resources(qtui_scale_test)
  target_compile_definitions(qtui_scale_test PRIVATE QUORLIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  foreach(scale 1 1.25 1.5 1.75)
    gtest_discover_tests(qtui_scale_test TEST_SUFFIX "@${scale}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS qtui TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                    ENVIRONMENT_MODIFICATION "QT_SCALE_FACTOR=set:${scale}")
  endforeach()
endif()
