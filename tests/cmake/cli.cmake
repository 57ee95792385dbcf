# quorlin-cli run as a user runs it: bad usage, help, version and a short CPU
# run on both builds (under Wine for Windows); on Linux as root also memory,
# loop-device and bad-sector disks, signals and spoilt pages.
quorlin_test(cli_program_test SOURCES cli_program_test.cpp cli_options_test.cpp cli_progress_options_test.cpp
             LIBS quorlin_cli_core quorlin::json MAIN LABELS cli)
target_compile_definitions(cli_program_test PRIVATE QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>")
add_dependencies(cli_program_test quorlin-cli)

if(NOT WIN32)
  quorlin_test(cli_linux_test SOURCES cli_linux_test.cpp cli_load_set_test.cpp cli_outputs_test.cpp
                                      cli_terminal_test.cpp cli_progress_test.cpp cli_pinning_test.cpp
               LIBS quorlin_cli_core quorlin::json MAIN LABELS cli)
  target_compile_definitions(cli_linux_test PRIVATE QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>")
  add_dependencies(cli_linux_test quorlin-cli)
  # The script that writes the commit --version tells, run on trees of the test's making.
  target_compile_definitions(cli_linux_test PRIVATE QUORLIN_CMAKE="${CMAKE_COMMAND}"
                             QUORLIN_COMMIT_SCRIPT="${PROJECT_SOURCE_DIR}/cli/version/commit.cmake")
  # Preloaded to make the program's locks slow.
  add_library(quorlin_slow_mlock MODULE fixtures/slow_mlock.c)
  target_link_libraries(quorlin_slow_mlock PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(cli_linux_test PRIVATE QUORLIN_SLOW_MLOCK="$<TARGET_FILE:quorlin_slow_mlock>")
  add_dependencies(cli_linux_test quorlin_slow_mlock)
  # Preloaded to give the program's block two places that are one page.
  add_library(quorlin_alias_pages MODULE fixtures/alias_pages.c)
  target_link_libraries(quorlin_alias_pages PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(cli_linux_test PRIVATE QUORLIN_ALIAS_PAGES="$<TARGET_FILE:quorlin_alias_pages>")
  add_dependencies(cli_linux_test quorlin_alias_pages)
  # The badfs fixture is made by the disk tests' part, which may come later.
  function(quorlin_cli_use_badfs)
    if(TARGET quorlin_badfs)
      target_compile_definitions(cli_linux_test PRIVATE QUORLIN_BADFS="$<TARGET_FILE:quorlin_badfs>")
      add_dependencies(cli_linux_test quorlin_badfs)
    endif()
  endfunction()
  cmake_language(DEFER CALL quorlin_cli_use_badfs)
endif()

# Checked CPU results of quorlin-cli, with a core made to compute wrongly by a
# preloaded sine (Linux: the program is linked dynamically).
if(NOT WIN32)
  quorlin_test(cli_cpu_check_test SOURCES cli_cpu_check_test.cpp
               LIBS quorlin_cli_core quorlin::json MAIN LABELS cli cpu)
  target_compile_definitions(cli_cpu_check_test PRIVATE QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>")
  add_dependencies(cli_cpu_check_test quorlin-cli)
  add_library(quorlin_wrong_sin MODULE fixtures/wrong_sin.c)
  target_link_libraries(quorlin_wrong_sin PRIVATE ${CMAKE_DL_LIBS} m)
  target_compile_definitions(cli_cpu_check_test PRIVATE QUORLIN_WRONG_SIN="$<TARGET_FILE:quorlin_wrong_sin>")
  add_dependencies(cli_cpu_check_test quorlin_wrong_sin)
endif()

# The machine's own reports: the kernel's lines sorted, the memory
# controllers' counters of a made-up tree watched as they rise.
quorlin_test(cli_machine_watch_test SOURCES cli_machine_watch_test.cpp LIBS quorlin_cli_core quorlin::json MAIN
             LABELS cli machine)
if(NOT WIN32)
  # quorlin-cli as root with a made-up EDAC tree in a mount namespace, the
  # kernel's log, and bad sectors behind a loop device.
  quorlin_test(cli_machine_linux_test SOURCES cli_machine_linux_test.cpp
               LIBS quorlin_cli_core quorlin::json MAIN LABELS cli machine)
  target_compile_definitions(cli_machine_linux_test PRIVATE QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>")
  add_dependencies(cli_machine_linux_test quorlin-cli)
  function(quorlin_machine_use_badfs)
    if(TARGET quorlin_badfs)
      target_compile_definitions(cli_machine_linux_test PRIVATE QUORLIN_BADFS="$<TARGET_FILE:quorlin_badfs>")
      add_dependencies(cli_machine_linux_test quorlin_badfs)
    endif()
  endfunction()
  cmake_language(DEFER CALL quorlin_machine_use_badfs)
endif()
