# Header-only libraries from Debian: CLI11 (libcli11-dev) and nlohmann-json
# (nlohmann-json3-dev). The cross build must not see /usr/include (glibc's
# headers), so both folders are linked into a build-local include folder.
set(QUORLIN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${QUORLIN_THIRD_PARTY_INCLUDE})
foreach(dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${QUORLIN_THIRD_PARTY_INCLUDE}/${dir} SYMBOLIC)
endforeach()

add_library(quorlin_cli11 INTERFACE)
target_include_directories(quorlin_cli11 SYSTEM INTERFACE ${QUORLIN_THIRD_PARTY_INCLUDE})
add_library(quorlin::cli11 ALIAS quorlin_cli11)

add_library(quorlin_json INTERFACE)
target_include_directories(quorlin_json SYSTEM INTERFACE ${QUORLIN_THIRD_PARTY_INCLUDE})
add_library(quorlin::json ALIAS quorlin_json)
