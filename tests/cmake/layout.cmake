# The dialog template's layouts as data: the Windows and the Linux build's.
# The template library comes with the dialog (the sanitizer builds have none).
if(TARGET quorlin_dialog_template)
  quorlin_test(dialog_layout_test SOURCES dialog_layout_test.cpp LIBS quorlin_dialog_template MAIN)
endif()
