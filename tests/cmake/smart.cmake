# SMART through smartctl: the counters read from its JSON and how a rise
# reads in every output (both builds); on Linux as root, quorlin-cli on a
# loop device with a stand-in smartctl first on PATH, with the real one, and
# with none.
quorlin_test(cli_smart_test SOURCES cli_smart_test.cpp LIBS quorlin_cli_core quorlin::json MAIN
             LABELS cli smart)
if(NOT WIN32)
  quorlin_test(cli_smart_run_test SOURCES cli_smart_run_test.cpp LIBS quorlin_cli_core quorlin::json MAIN
               LABELS cli smart disk)
  target_compile_definitions(cli_smart_run_test PRIVATE QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>")
  add_dependencies(cli_smart_run_test quorlin-cli)
  # A disk stuck in a read: the badfs fixture of the disk tests.
  if(TARGET quorlin_badfs)
    target_compile_definitions(cli_smart_run_test PRIVATE QUORLIN_BADFS="$<TARGET_FILE:quorlin_badfs>")
    add_dependencies(cli_smart_run_test quorlin_badfs)
  endif()
endif()
