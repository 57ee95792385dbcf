# CString formatting and UTF-8; the status channel between engines and dialog.
quorlin_test(cstring_test SOURCES cstring_test.cpp LIBS quorlin_framework_core MAIN)
quorlin_test(channel_test SOURCES channel_test.cpp LIBS quorlin_framework_core MAIN)
