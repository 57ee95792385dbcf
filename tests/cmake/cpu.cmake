# CPU stress engine.
quorlin_test(cpu_tester_test SOURCES cpu_tester_test.cpp LIBS quorlin_engines MAIN LABELS cpu)
quorlin_test(cpu_checked_test SOURCES cpu_checked_test.cpp LIBS quorlin_engines MAIN LABELS cpu)
