# Memory tester engine.
quorlin_test(memory_tester_test SOURCES memory_tester_test.cpp LIBS quorlin_engines MAIN)
quorlin_test(bad_pages_test SOURCES bad_pages_test.cpp LIBS quorlin_engines MAIN)
if(NOT WIN32)
  # Against a memory cgroup and the lock limit of a process without privilege.
  quorlin_test(memory_tester_limits_test SOURCES memory_tester_limits_test.cpp
               LIBS quorlin_engines MAIN)
endif()
quorlin_test(memory_pages_test SOURCES memory_pages_test.cpp LIBS quorlin_engines MAIN)
# The patterns against real faults: a changed word, aliased pages, a stuck bit.
quorlin_test(memory_patterns_test SOURCES memory_patterns_test.cpp LIBS quorlin_engines MAIN)
# Where the testers of a run go: a core each, spread over the NUMA nodes.
quorlin_test(memory_placement_test SOURCES memory_placement_test.cpp LIBS quorlin_engines MAIN)
