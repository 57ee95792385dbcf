# What a service manager and a fleet's monitoring see of quorlin-cli: the
# notices to systemd, the journal's priorities; on Linux the shipped alert
# rules and unit against promtool and systemd-analyze, and a real run.
quorlin_test(cli_service_test SOURCES cli_service_notify_test.cpp cli_metrics_label_options_test.cpp
             LIBS quorlin_cli_core LABELS report cli MAIN)

if(NOT WIN32)
  quorlin_test(cli_deploy_test SOURCES cli_deploy_test.cpp
               LIBS quorlin_cli_core quorlin::json MAIN LABELS cli)
  target_compile_definitions(cli_deploy_test PRIVATE QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>"
                             QUORLIN_DEPLOY="${PROJECT_SOURCE_DIR}/deploy"
                             QUORLIN_BUILD_DIR="${CMAKE_BINARY_DIR}" QUORLIN_CMAKE="${CMAKE_COMMAND}")
  add_dependencies(cli_deploy_test quorlin-cli)
endif()

# A fleet on one machine: every node its own loopback address with its own
# node_exporter and quorlin-cli run, one real Prometheus loading the shipped
# rules: 3 nodes, and Fleet.FiftyNodes (QUORLIN_FLEET_NODES=N for N nodes).
if(NOT WIN32)
  quorlin_test(cli_fleet_test SOURCES cli_fleet_test.cpp LIBS quorlin::json MAIN LABELS cli)
  target_compile_definitions(cli_fleet_test PRIVATE QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>"
                             QUORLIN_DEPLOY="${PROJECT_SOURCE_DIR}/deploy")
  add_dependencies(cli_fleet_test quorlin-cli)
  # The same fleet at 50 nodes: about 21 s, on 2 cores as on 15.
  add_test(NAME Fleet.FiftyNodes COMMAND cli_fleet_test --gtest_color=no)
  set_tests_properties(Fleet.FiftyNodes PROPERTIES LABELS "cli;fleet" TIMEOUT 600
                       ENVIRONMENT "QUORLIN_FLEET_NODES=50" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  function(quorlin_fleet_use_badfs)
    if(TARGET quorlin_badfs)
      target_compile_definitions(cli_fleet_test PRIVATE QUORLIN_BADFS="$<TARGET_FILE:quorlin_badfs>")
      add_dependencies(cli_fleet_test quorlin_badfs)
    endif()
  endfunction()
  cmake_language(DEFER CALL quorlin_fleet_use_badfs)
endif()
