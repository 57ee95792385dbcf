# The dialog template's layouts as data: the Windows and the Linux build's.
# The template library comes with the dialog (the sanitizer builds have none).
if(TARGET quorlin_dialog_template)
  quorlin_test(dialog_layout_test SOURCES dialog_layout_test.cpp LIBS quorlin_dialog_template MAIN)
endif()

# The generator itself on templates of its own, where it runs (not under Wine).
if(NOT CMAKE_CROSSCOMPILING)
  quorlin_test(dialog_generator_test SOURCES dialog_generator_test.cpp MAIN)
  target_compile_definitions(dialog_generator_test PRIVATE
                             QUORLIN_CMAKE_COMMAND="${CMAKE_COMMAND}"
                             QUORLIN_GEN_DIALOG="${PROJECT_SOURCE_DIR}/res/gen_dialog.cmake")
endif()
