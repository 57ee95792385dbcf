# Contract tests of the platform layer: the same sources on both builds.
quorlin_test(platform_sync_test SOURCES platform_sync_test.cpp LIBS quorlin_platform MAIN)
quorlin_test(platform_thread_test SOURCES platform_thread_test.cpp LIBS quorlin_platform MAIN)
quorlin_test(platform_virtual_memory_test SOURCES platform_virtual_memory_test.cpp
             LIBS quorlin_platform MAIN)
quorlin_test(platform_clock_test SOURCES platform_clock_test.cpp LIBS quorlin_platform MAIN)
quorlin_test(platform_system_test SOURCES platform_system_test.cpp LIBS quorlin_platform MAIN)
# The processors' cores and NUMA nodes, and a block's node.
quorlin_test(platform_topology_test SOURCES platform_topology_test.cpp LIBS quorlin_platform MAIN)
# The output files: replaced whole never through a link, the log opened
# without waiting on what is at its path.
quorlin_test(platform_files_test SOURCES platform_files_test.cpp LIBS quorlin_platform MAIN)
if(NOT WIN32)
  target_link_libraries(platform_files_test PRIVATE util)
endif()
if(NOT WIN32)
  # What can be made resident: MemAvailable and the memory cgroups.
  quorlin_test(platform_resident_memory_test SOURCES platform_resident_memory_test.cpp
               LIBS quorlin_platform MAIN)
endif()
# Reads in flight on a volume: a loop device on Linux (root), a file on Windows.
quorlin_test(platform_volume_reads_test SOURCES platform_volume_reads_test.cpp
             LIBS quorlin_platform MAIN)
# The console a status block is drawn on: width, resizes, escapes.
quorlin_test(platform_console_test SOURCES platform_console_test.cpp LIBS quorlin_platform MAIN)
if(NOT WIN32)
  target_link_libraries(platform_console_test PRIVATE util)
endif()
# Programs found on PATH, run without a shell: the fixture program beside
# the test, its folder put first on PATH.
add_executable(quorlin-process-child fixtures/process_child.cpp)
quorlin_test(platform_process_test SOURCES platform_process_test.cpp LIBS quorlin_platform MAIN)
target_compile_definitions(platform_process_test PRIVATE
                           QUORLIN_PROCESS_CHILD_DIR="$<TARGET_FILE_DIR:quorlin-process-child>")
add_dependencies(platform_process_test quorlin-process-child)
