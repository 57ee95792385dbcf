# Header-only libraries from Debian, as INTERFACE targets:
#   quorlin::cli11  CLI11 (libcli11-dev, /usr/include/CLI)
#   quorlin::json   nlohmann-json (nlohmann-json3-dev, /usr/include/nlohmann)
# Both builds see them through a folder of the build tree holding links to
# just those two folders: the mingw build must not have /usr/include on its
# path, where glibc's headers would shadow its own.
set(QUORLIN_SYSTEM_INCLUDE /usr/include CACHE PATH
    "Where the Debian packages put CLI/ and nlohmann/")
set(QUORLIN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${QUORLIN_THIRD_PARTY_INCLUDE})

function(quorlin_header_library target folder probe package)
  set(source ${QUORLIN_SYSTEM_INCLUDE}/${folder})
  if(NOT EXISTS ${source}/${probe})
    message(FATAL_ERROR "${source}/${probe} is missing: install ${package} "
                        "(scripts/setup.sh installs it)")
  endif()
  set(link ${QUORLIN_THIRD_PARTY_INCLUDE}/${folder})
  if(NOT EXISTS ${link})
    file(CREATE_LINK ${source} ${link} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      # No symbolic links here: a copy made at configure time does as well.
      file(COPY ${source} DESTINATION ${QUORLIN_THIRD_PARTY_INCLUDE})
    endif()
  endif()
  string(MAKE_C_IDENTIFIER ${target} local)
  add_library(${local} INTERFACE)
  target_include_directories(${local} SYSTEM INTERFACE ${QUORLIN_THIRD_PARTY_INCLUDE})
  add_library(${target} ALIAS ${local})
endfunction()

if(NOT TARGET quorlin::cli11)
  quorlin_header_library(quorlin::cli11 CLI CLI.hpp libcli11-dev)
endif()
if(NOT TARGET quorlin::json)
  quorlin_header_library(quorlin::json nlohmann json.hpp nlohmann-json3-dev)
endif()
