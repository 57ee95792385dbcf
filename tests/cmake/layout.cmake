# The dialog template's layouts as data: the Windows and the Linux build's.
quorlin_test(dialog_layout_test SOURCES dialog_layout_test.cpp LIBS quorlin_dialog_template MAIN)
