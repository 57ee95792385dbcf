# The outputs of a headless run, fed scripted events.
quorlin_test(cli_report_test
             SOURCES cli_report_json_test.cpp cli_report_metrics_test.cpp cli_report_text_test.cpp
                     cli_report_throttle_test.cpp cli_report_bad_blocks_test.cpp
                     cli_report_memory_total_test.cpp
             LIBS quorlin_cli_report LABELS report MAIN)
if(NOT WIN32)
  # Against promtool and node_exporter, which exist only on the Linux side.
  quorlin_test(cli_report_prometheus_test SOURCES cli_report_prometheus_test.cpp
               LIBS quorlin_cli_report LABELS report MAIN)
endif()
