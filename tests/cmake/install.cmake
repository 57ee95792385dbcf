# What a Linux install puts on the machine: the manual pages (checked by the
# linters, and against quorlin-cli's own --help), the desktop entry (checked
# by desktop-file-validate) and the hicolor icons, installed by cmake
# --install into a folder of the test's own.
if(NOT WIN32)
  quorlin_test(install_test SOURCES install_test.cpp MAIN LABELS install)
  target_compile_definitions(install_test PRIVATE
    QUORLIN_CLI="$<TARGET_FILE:quorlin-cli>"
    QUORLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORLIN_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QUORLIN_MAN_DIR="${QUORLIN_MAN_DIR}"
    QUORLIN_CMAKE="${CMAKE_COMMAND}"
    QUORLIN_VERSION="${PROJECT_VERSION}"
    QUORLIN_HAS_DIALOG=$<BOOL:$<TARGET_EXISTS:quorlin>>)
  add_dependencies(install_test quorlin-cli)
endif()
