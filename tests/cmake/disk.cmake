# Disk read stress engine over fake volumes (both builds) and the drive list;
# on Linux also over real loop devices, one of them with real bad sectors
# served by the badfs FUSE fixture (built when libfuse3 is found).
set(QUORLIN_DISK_TEST_SOURCES disk_tester_test.cpp disk_latency_test.cpp disk_narrowing_test.cpp
    drives_test.cpp)
if(NOT WIN32)
  list(APPEND QUORLIN_DISK_TEST_SOURCES disk_device_test.cpp)
endif()
quorlin_test(disk_tester_test SOURCES ${QUORLIN_DISK_TEST_SOURCES} LIBS quorlin_engines MAIN LABELS disk)

if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
  endif()
  if(FUSE3_FOUND)
    add_executable(quorlin_badfs fixtures/badfs.c)
    target_link_libraries(quorlin_badfs PRIVATE PkgConfig::FUSE3)
    target_compile_definitions(disk_tester_test PRIVATE QUORLIN_BADFS="$<TARGET_FILE:quorlin_badfs>")
    add_dependencies(disk_tester_test quorlin_badfs)
  endif()
endif()
