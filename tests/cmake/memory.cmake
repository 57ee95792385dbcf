# Memory tester engine.
quorlin_test(memory_tester_test SOURCES memory_tester_test.cpp LIBS quorlin_engines MAIN)
